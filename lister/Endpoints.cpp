/*
 * Builds the service and page addresses by joining fixed texts with the current settings, which
 * are read again on each call. Every endpoint ends with an open parameter, so the caller appends
 * its ids or cid directly.
 */
#include "lister/Endpoints.h"

#include "settings/settings.h"

namespace eplist {

std::string PageAddressPrefix() { return "https://" + settings::Current().mainSiteHost + "/x/page/"; }

std::string ListDataEndpoint() {
  const settings::Settings& s = settings::Current();
  return "https://" + s.listDataHost + "/fcgi-bin/data" + "?tid=682" + "&otype=json" + "&appid=20001373" +
         "&appkey=" + s.appKey + "&client=tim" + "&ADUIN=" + s.account + "&ADSESSION=" + s.session +
         "&ADTAG=CLIENT.VORA.5537_.0" + "&ADPUBNO=26752" + "&idlist=";
}

std::string PlayInfoEndpoint() {
  const settings::Settings& s = settings::Current();
  // The Q-UA value is already percent-encoded, so its inner separators stay part of that one
  // parameter instead of splitting the query.
  return "https://" + s.playInfoHost + "/i-tvbin/qtv_video/get_play_info" + "?format=json" + "&Q-UA=" +
         "QV%3D1%26PR%3DVIDEO%26PT%3DCIBNAPP%26CHID%3D12014%26RL%3D1440*810%26VN%3D1.9.0%26VN_CODE%3D1040"
         "%26SV%3D4.4.2%26DV%3Dja3g%26VN_BUILD%3D1040%26MD%3DGT-I9500%26BD%3Duniversal5410" +
         "&guid=" + s.deviceGuid + "&cid=";
}

std::string CoverEndpoint() { return "https://" + settings::Current().intlSiteHost + "/cgi/cover" + "?cid="; }

}  // namespace eplist
