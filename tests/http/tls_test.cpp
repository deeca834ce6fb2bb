// HTTPS against loopback servers with certificates from a test PKI made at test time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "http/tls_verify.h"
#include "http/web_client.h"
#include "loopback.h"

namespace eplist::http {
namespace {

using ::testing::ElementsAre;
using testing::Route;
using testing::TestPki;

constexpr int kTimeout = 10000;

// What a failed fetch threw: the outer message and the nested cause.
struct Failure {
  std::string message;
  std::string causeMessage;
  bool causeIsAuthenticationError = false;
  bool hasCause = false;
};

Failure FailureOf(const std::function<void()>& fetch) {
  Failure failure;
  try {
    fetch();
    failure.message = "<no error>";
  } catch (const HttpRequestError& e) {
    failure.message = e.what();
    try {
      std::rethrow_if_nested(e);
    } catch (const AuthenticationError& cause) {
      failure.hasCause = true;
      failure.causeIsAuthenticationError = true;
      failure.causeMessage = cause.what();
    } catch (const std::exception& cause) {
      failure.hasCause = true;
      failure.causeMessage = cause.what();
    }
  }
  return failure;
}

constexpr char kRejected[] = "The SSL connection could not be established, see inner exception.";
constexpr char kInvalid[] = "The remote certificate is invalid according to the validation procedure.";

struct HookCall {
  std::string host;
  bool hadCertificate;
  int chainLength;
  SslPolicyErrors flags;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

enum class HookAnswer { Accept, Reject, Throw, FetchInside };

std::vector<HookCall> gHookCalls;
HookAnswer gHookAnswer = HookAnswer::Accept;
std::string gInnerUrl;  // fetched from inside the handshake, as revocation checking does
std::string gInnerBody;
bool gDeadlineRestored = false;

bool RecordingHook(const RequestInfo& sender, X509* certificate, STACK_OF(X509) * chain,
                   SslPolicyErrors flags) {
  gHookCalls.push_back(
      {sender.host, certificate != nullptr, chain ? sk_X509_num(chain) : 0, flags, CurrentFetchDeadline()});
  switch (gHookAnswer) {
    case HookAnswer::Accept:
      return true;
    case HookAnswer::Reject:
      return false;
    case HookAnswer::Throw:
      throw std::runtime_error("the hook refuses this server");
    case HookAnswer::FetchInside: {
      const auto outer = CurrentFetchDeadline();
      gInnerBody = Get(gInnerUrl, "", 5000);
      gDeadlineRestored = CurrentFetchDeadline() == outer;
      return true;
    }
  }
  return false;
}

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gHookCalls.clear();
    gHookAnswer = HookAnswer::Accept;
    SetServerCertificateValidationCallback(nullptr);
    for (testing::TestServer* server : {&good_, &rogue_}) {
      server->SetRoutes("\"/ok\": " + Route("200 OK", {}, "secret data"));
    }
  }
  void TearDown() override { SetServerCertificateValidationCallback(nullptr); }

  testing::TempDir dir_;
  testing::TestServer good_{dir_, TestPki::Get().leaf};
  testing::TestServer rogue_{dir_, TestPki::Get().rogueLeaf};
  testing::TestServer plain_{dir_};
};

struct Target {
  const char* name;
  bool rogue;
  const char* host;
  unsigned flags;  // the TLS layer's verdict for it
};

const Target kTargets[] = {
    {"IpAddress", false, "127.0.0.1", SslPolicyErrors::None},
    {"Wildcard", false, "a.eplist.localhost", SslPolicyErrors::None},
    {"Localhost", false, "localhost", SslPolicyErrors::None},
    {"WrongName", false, "other.localhost", SslPolicyErrors::RemoteCertificateNameMismatch},
    {"UntrustedRoot", true, "a.eplist.localhost", SslPolicyErrors::RemoteCertificateChainErrors},
    {"UntrustedRootWrongName", true, "other.localhost",
     SslPolicyErrors::RemoteCertificateChainErrors | SslPolicyErrors::RemoteCertificateNameMismatch},
};

TEST_F(TlsTest, WithoutHookOnlyStandardVerificationPasses) {
  for (const Target& t : kTargets) {
    SCOPED_TRACE(t.name);
    const std::string url = (t.rogue ? rogue_ : good_).Url("/ok", t.host);
    if (t.flags == SslPolicyErrors::None) {
      EXPECT_EQ(Get(url, "", kTimeout), "secret data");
      continue;
    }
    const Failure failure = FailureOf([&] { Get(url, "", kTimeout); });
    EXPECT_EQ(failure.message, kRejected);
    EXPECT_TRUE(failure.causeIsAuthenticationError);
    EXPECT_EQ(failure.causeMessage, kInvalid);
  }
}

TEST_F(TlsTest, HookSeesTheVerdictAndDecides) {
  SetServerCertificateValidationCallback(&RecordingHook);
  for (const Target& t : kTargets) {
    SCOPED_TRACE(t.name);
    gHookCalls.clear();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Get((t.rogue ? rogue_ : good_).Url("/ok", t.host), "", kTimeout), "secret data");
    ASSERT_EQ(gHookCalls.size(), 1u);
    const HookCall& call = gHookCalls[0];
    EXPECT_EQ(call.host, t.host);
    EXPECT_TRUE(call.hadCertificate);
    EXPECT_EQ(static_cast<unsigned>(call.flags), t.flags);
    EXPECT_GE(call.chainLength, 1);
    if (!t.rogue) {
      EXPECT_EQ(call.chainLength, 2);  // leaf and the test root
    }
    ASSERT_TRUE(call.deadline.has_value());
    EXPECT_GT(*call.deadline, before);
    EXPECT_LE(*call.deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeout));
  }
  EXPECT_FALSE(CurrentFetchDeadline().has_value());
}

TEST_F(TlsTest, HookRefusalFailsTheFetchWithTheCauseNested) {
  SetServerCertificateValidationCallback(&RecordingHook);

  gHookAnswer = HookAnswer::Reject;
  Failure failure = FailureOf([&] { Get(good_.Url("/ok"), "", kTimeout); });
  EXPECT_EQ(failure.message, kRejected);
  EXPECT_TRUE(failure.causeIsAuthenticationError);
  EXPECT_EQ(failure.causeMessage, kInvalid);

  gHookAnswer = HookAnswer::Throw;
  failure = FailureOf([&] { Get(good_.Url("/ok"), "", kTimeout); });
  EXPECT_EQ(failure.message, kRejected);
  EXPECT_TRUE(failure.hasCause);
  EXPECT_FALSE(failure.causeIsAuthenticationError);
  EXPECT_EQ(failure.causeMessage, "the hook refuses this server");

  EXPECT_TRUE(good_.Requests().empty());  // nothing was sent over a refused connection
}

TEST_F(TlsTest, WithoutTheStatusStepNoRequestGoesOut) {
  // The TLS layer alone would accept this server; the check is never asked, so the guard
  // before the request refuses the connection.
  SetServerCertificateValidationCallback(&RecordingHook);
  detail::testing::SkipStatusStepForTesting(true);
  const Failure failure = FailureOf([&] { Get(good_.Url("/ok"), "", kTimeout); });
  detail::testing::SkipStatusStepForTesting(false);
  EXPECT_EQ(failure.message, kRejected);
  EXPECT_EQ(failure.causeMessage, kInvalid);
  EXPECT_TRUE(gHookCalls.empty());
  EXPECT_TRUE(good_.Requests().empty());
  EXPECT_EQ(Get(good_.Url("/ok"), "", kTimeout), "secret data");  // with the step, the same server passes
}

TEST_F(TlsTest, HookMayFetchDuringTheHandshake) {
  plain_.SetRoutes("\"/crl\": " + Route("200 OK", {}, "revocation data"));
  gInnerUrl = plain_.Url("/crl");
  gHookAnswer = HookAnswer::FetchInside;
  SetServerCertificateValidationCallback(&RecordingHook);
  EXPECT_EQ(Get(good_.Url("/ok"), "", kTimeout), "secret data");
  EXPECT_EQ(gInnerBody, "revocation data");
  EXPECT_TRUE(gDeadlineRestored);
  EXPECT_FALSE(CurrentFetchDeadline().has_value());
}

TEST_F(TlsTest, EveryFetchMakesItsOwnHandshake) {
  SetServerCertificateValidationCallback(&RecordingHook);
  EXPECT_EQ(Get(good_.Url("/ok", "a.eplist.localhost"), "", kTimeout), "secret data");
  EXPECT_EQ(Get(good_.Url("/ok", "a.eplist.localhost"), "", kTimeout), "secret data");
  EXPECT_EQ(gHookCalls.size(), 2u);
}

TEST_F(TlsTest, RedirectFromHttpsToHttpIsRefused) {
  plain_.SetRoutes("\"/x\": " + Route("200 OK", {}, "downgraded"));
  good_.SetRoutes("\"/down\": " + Route("302 Found", {{"Location", plain_.Url("/x")}}));
  EXPECT_EQ(FailureOf([&] { Get(good_.Url("/down"), "", kTimeout); }).message,
            "The remote server returned an error: (302) Found.");
  EXPECT_TRUE(plain_.Requests().empty());
}

TEST_F(TlsTest, RedirectFromHttpToHttpsIsFollowedAndChecked) {
  SetServerCertificateValidationCallback(&RecordingHook);
  plain_.SetRoutes("\"/up\": " +
                   Route("301 Moved Permanently", {{"Location", good_.Url("/ok", "b.eplist.localhost")}}));
  EXPECT_EQ(Get(plain_.Url("/up"), "User-Agent:ua", kTimeout), "secret data");
  ASSERT_EQ(gHookCalls.size(), 1u);
  EXPECT_EQ(gHookCalls[0].host, "b.eplist.localhost");
  const auto requests = good_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].headers, ElementsAre("Host: b.eplist.localhost:" + std::to_string(good_.port()),
                                               "User-Agent: ua", "Connection: Keep-Alive"));
}

TEST_F(TlsTest, RedirectToAnotherHostIsCheckedAgainstThatHost) {
  // The certificate names *.eplist.localhost; the redirect leads to a name it does not hold.
  good_.SetRoutes(
      "\"/away\": " + Route("302 Found", {{"Location", good_.Url("/ok", "elsewhere.localhost")}}) +
      ", \"/ok\": " + Route("200 OK", {}, "secret data"));
  SetServerCertificateValidationCallback(&RecordingHook);
  gHookAnswer = HookAnswer::Accept;
  EXPECT_EQ(Get(good_.Url("/away", "a.eplist.localhost"), "", kTimeout), "secret data");
  ASSERT_EQ(gHookCalls.size(), 2u);
  EXPECT_EQ(gHookCalls[0].host, "a.eplist.localhost");
  EXPECT_EQ(gHookCalls[0].flags, SslPolicyErrors::None);
  EXPECT_EQ(gHookCalls[1].host, "elsewhere.localhost");
  EXPECT_EQ(gHookCalls[1].flags, SslPolicyErrors::RemoteCertificateNameMismatch);

  SetServerCertificateValidationCallback(nullptr);  // standard verification refuses the second hop
  const Failure failure = FailureOf([&] { Get(good_.Url("/away", "a.eplist.localhost"), "", kTimeout); });
  EXPECT_EQ(failure.message, kRejected);
  EXPECT_EQ(failure.causeMessage, kInvalid);
}

}  // namespace
}  // namespace eplist::http
