#!/usr/bin/python3
"""Writes the sample services of one long series for process_bench.sh.

    make_series.py DIR [--episodes 5000] [--compact] [--roads main,cover,...]

For each ROAD (main, cover, mobile-line, mobile-rows):
DIR/ROAD.json      a route script of tests/support/test_server.py with that road's services:
                   main         main.localhost    the episode page (/x/cover/benchseries/e1.html)
                                list.localhost    the list-data answer
                                play.localhost    the play-info answer: EPISODES videos, and a
                                                  trailer after every 20th
                   cover        intl.localhost    the cover answer: EPISODES video ids
                   mobile-line  m.intl.localhost  /x/cover/benchline.html: EPISODES entries and
                                                  a trailer after every 20th, on one line
                   mobile-rows  m.intl.localhost  /x/cover/benchrows.html: the same, a line each
DIR/ROAD.expected  the episode lines the tool must print, so that the benchmark cannot time a
                   failure.
DIR/main.play-info the play-info answer itself, for its size.
--compact writes the play-info answer without layout (for the long series of the memory
figure); --roads writes only the roads named.
The server reads its script again for every request: one road's script at a time keeps that
cost small, and bodies go in base64 because long escaped strings parse slowly.
"""
import argparse
import base64
import json
import os

SERIES = "benchseries"
PAGE_PREFIX = "https://main.localhost/x/page/"
TRAILER_EVERY = 20


def route(body, content_type):
    return {"status": "200 OK", "headers": [["Content-Type", content_type]],
            "body_b64": base64.b64encode(body.encode("utf-8")).decode("ascii")}


def episode_title(i):
    # Spaces and ASCII brackets are what the tool's list splitting drops from titles.
    kinds = ("第 %d 集 [HD]", "第 %d 集", "第 %d 集（花絮：幕后）", "第 %d 集 [会员] 抢先看")
    return kinds[i % len(kinds)] % i


def printed_title(title):
    for gone in (" ", "[", "]"):
        title = title.replace(gone, "")
    return title


def episode_page():
    # A page of ordinary size around the one player line the tool looks for.
    filler = "".join(
        '<div class="item"><a href="/x/cover/%s/v%05d.html" title="第 %d 集 相关推荐">推荐 %d</a></div>\n'
        % (SERIES, i, i, i) for i in range(1500))
    return ("<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>第 1 集</title></head><body>\n"
            + filler
            + "<script>\nvar PLAYER = { url: \"/x/cover/%s/e1.html?x=1&vid=b00001&ptag='share'\" };\n</script>\n"
            % SERIES
            + filler + "</body></html>\n")


def play_info(episodes, compact=False):
    videos = []
    lines = []
    for i in range(1, episodes + 1):
        vid = "b%05d" % i
        title = episode_title(i)
        videos.append({"is_trailer": "0", "v_id": vid, "v_title": title, "duration": 2700})
        lines.append("%s\t%s%s.html" % (printed_title(title), PAGE_PREFIX, vid))
        if i % TRAILER_EVERY == 0:
            videos.append({"is_trailer": "1", "v_id": "t%05d" % i, "v_title": "预告片 [%d]" % i, "duration": 60})
    layout = {"separators": (",", ":")} if compact else {"indent": 1}
    body = json.dumps({"ret": 0, "data": {"cid": SERIES, "videos": videos}}, ensure_ascii=False, **layout)
    return body, lines


def cover(episodes):
    ids = ["c%05d" % i for i in range(1, episodes + 1)]
    body = json.dumps({"data": {"cidInfo": {"cid": SERIES, "video_ids_country": ids}}}, ensure_ascii=False)
    lines = ["%02d\t%s%s.html" % (n, PAGE_PREFIX, vid) for n, vid in enumerate(ids, 1)]
    return body, lines


def mobile_page(episodes, separator):
    entries = []
    lines = []
    for i in range(1, episodes + 1):
        vid = "m%05d" % i
        entries.append(mobile_entry(vid, "第%d集" % i))
        lines.append("%02d\t%s%s.html" % (i, PAGE_PREFIX, vid))
        if i % TRAILER_EVERY == 0:
            entries.append(mobile_entry("p%05d" % i, "预告：第%d集" % (i + 1)))
    body = ("<!doctype html>\n<html><body>\n<ul class=\"list\">" + separator + separator.join(entries)
            + separator + "</ul>\n</body></html>\n")
    return body, lines


def mobile_entry(vid, title):
    return ('<li class="item"><a href="/x/play?vid=%s&lang=zh" class="figure"><img src="//img.localhost/%s.jpg" '
            'alt=""/><span class="figure_caption">45:10</span><span class="title">%s</span></a></li>'
            % (vid, vid, title))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dir")
    parser.add_argument("--episodes", type=int, default=5000)
    parser.add_argument("--compact", action="store_true")
    parser.add_argument("--roads", default="main,cover,mobile-line,mobile-rows")
    args = parser.parse_args()
    wanted = args.roads.split(",")

    html = "text/html; charset=utf-8"

    def main_road():
        play_body, lines = play_info(args.episodes, args.compact)
        with open(os.path.join(args.dir, "main.play-info"), "w", encoding="utf-8") as f:
            f.write(play_body)
        list_body = "QZOutputJson=" + json.dumps(
            {"results": [{"id": "b00001", "fields": {"cover_list": [SERIES]}}]}) + ";"
        return ({"main.localhost": {"/x/cover/%s/e1.html" % SERIES: route(episode_page(), html)},
                 "list.localhost": {"/fcgi-bin/data": route(list_body, "application/javascript")},
                 "play.localhost": {"/i-tvbin/qtv_video/get_play_info": route(play_body, "application/json")}},
                lines)

    def cover_road():
        body, lines = cover(args.episodes)
        return {"intl.localhost": {"/cgi/cover": route(body, "application/json")}}, lines

    def mobile_road(name, separator):
        body, lines = mobile_page(args.episodes, separator)
        return {"m.intl.localhost": {"/x/cover/%s.html" % name: route(body, html)}}, lines

    roads = {
        "main": main_road,
        "cover": cover_road,
        "mobile-line": lambda: mobile_road("benchline", ""),
        "mobile-rows": lambda: mobile_road("benchrows", "\n"),
    }
    for road, make in roads.items():
        if road not in wanted:
            continue
        hosts, lines = make()
        with open(os.path.join(args.dir, road + ".json"), "w", encoding="utf-8") as f:
            json.dump({"hosts": hosts}, f)
        with open(os.path.join(args.dir, road + ".expected"), "w", encoding="utf-8") as f:
            f.write("".join(line + "\n" for line in lines))

if __name__ == "__main__":
    main()
