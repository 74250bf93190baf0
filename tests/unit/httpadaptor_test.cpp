// HttpAdaptor over an in-memory lower adaptor: settings, reading in both
// roles with its rejects, and the exact bytes it writes.
#include <gtest/gtest.h>

#include <deque>
#include <list>
#include <string>
#include <utility>

#include "sf/http/base64.h"
#include "sf/http/httpadaptor.h"
#include "sf/net/net.h"
#include "sf/platform/socket.h"
#include "sf/sflib.h"
#include "sf/work/message.h"
#include "support/testsupport.h"

using sf::Buffer;
using sf::HttpAdaptor;
using sftest::text;

namespace {

// Each readPdu hands out the next scripted segment (one TCP read); end of
// input is a closed peer; everything written is kept.
class MemAdaptor : public sf::Adaptor {
 public:
  std::deque<std::string> segments;
  std::string written;
  int pduReads = 0;

  void readPdu(sf::Connection*, Buffer& b) override {
    if (segments.empty()) throw sf::Xclosed();
    ++pduReads;
    b.append(segments.front().data(), segments.front().size());
    segments.pop_front();
  }
  void readTillEof(sf::Connection*, Buffer& b, int n) override {
    std::string all;
    for (; !segments.empty(); segments.pop_front()) all += segments.front();
    b.append(all.data(), n ? std::min(all.size(), size_t(n)) : all.size());
  }
  void write(sf::Connection*, const Buffer& b) override { written.append(b.data, b.size()); }
};

// Runs fn, which must throw Xreject carrying status in its reply.
template <class F>
std::string rejectStatus(F fn) {
  try {
    fn();
  } catch (sf::Xreject& x) {
    std::string s = x.reply ? text(*x.reply) : "";
    delete x.reply;
    return s;
  }
  return "no reject";
}

// MemAdaptor below an HttpAdaptor on an unconnected socket (so a close shows).
struct Peer {
  sf::Connection conn{new sf::i_Connection(sf::platform::sock_stream(sf::platform::family_ipv4()))};
  MemAdaptor* mem = new MemAdaptor;
  HttpAdaptor* http;

  explicit Peer(bool client, std::deque<std::string> input = {}) : http(new HttpAdaptor(client)) {
    conn.record()->remote = "127.0.0.1+8080";
    mem->segments = std::move(input);
    conn.push(mem);
    conn.push(http);
  }
  bool closed() const { return conn.socketNo() == sf::INVALID_SOCK; }

  std::string read() {
    Buffer b;
    http->readPdu(&conn, b);
    return text(b);
  }
  std::string rejected() {
    return rejectStatus([this] { read(); });
  }
};

// Installs a current message for the adaptor's environment entries.
struct CurrentMessage {
  sf::Message* msg = new sf::Message;
  CurrentMessage() { sf::getContext()->message = msg; }
  ~CurrentMessage() { sf::setContext(nullptr); }
  std::string env(const char* n) { return msg->getenv(n); }
};

class Http : public ::testing::Test {
 protected:
  void SetUp() override { sftest::ensureInterp(); }
};

}  // namespace

TEST_F(Http, SettingsComeFromConfigurationWithTwoStepLimits) {
  auto shown = [](const HttpAdaptor& a) {
    const HttpAdaptor::Settings& s = a.settings();
    return s.requestURL + "|" + s.contentType + "|" + s.statusReason + "|" + s.userAgent + "|" +
           s.serverType + "|" + std::to_string(s.statusResult) + "|" + std::to_string(s.maxHeader) +
           "|" + std::to_string(s.maxBody);
  };
  EXPECT_EQ(shown(HttpAdaptor(false)),
            "Quindel-Tunnel|Application/Binary|OK|Quindel|Quindel|200|1024|65535");
  sf::setVarInt("proxy.*.maxlength", 4096);
  sf::setVarInt("sf.http.statusResult", 404);
  EXPECT_EQ(shown(HttpAdaptor(true, nullptr, "text/plain")),
            "Quindel-Tunnel|text/plain|Not Found|Quindel|Quindel|404|4096|4096");
  sf::setVarInt("sf.http.body.maxlength", 100);
  EXPECT_EQ(shown(HttpAdaptor(false)),
            "Quindel-Tunnel|Application/Binary|Not Found|Quindel|Quindel|404|4096|100");
  sf::eval("unset sf.http.body.maxlength proxy.*.maxlength sf.http.statusResult");
}

TEST_F(Http, ServerReadsRequestsAndPublishesThem) {
  CurrentMessage cur;
  cur.msg->setenv("Peer", "reader's own");
  Peer p(false, {"GET /a?b=1 HTTP/1.1\r\nHost: h:1\r\nX-Trace: t1\r\nConnection: keep-alive\r\n"
                 "httprequesturl: /forged\r\nPEER: forged\r\n"
                 "Content-Type: text/x\r\n\r\nPOST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n"
                 "\r\nhel",
                 "lo"});
  EXPECT_EQ(p.read(), "/a?b=1");  // a GET delivers its URL
  // headers live under their own entries, so none replaces an entry of the
  // reader or the adaptor
  EXPECT_EQ(cur.env("HttpRequestURL") + "|" + cur.env("HttpRequestMethod") + "|" +
                cur.env("header:x-trace") + "|" + cur.env("header:host") + "|" +
                cur.env("header:connection") + "|" + cur.env("Peer") + "|" +
                cur.env("header:peer") + "|" + cur.env("header:httprequesturl"),
            "/a?b=1|GET|t1|h:1|keep-alive|reader's own|forged|/forged");
  EXPECT_EQ(p.read(), "hello");  // the pipelined POST was pushed back
  EXPECT_EQ(cur.env("HttpRequestMethod"), "POST");
  EXPECT_FALSE(p.closed());

  Peer z(false, {"POST /z HTTP/1.0\r\nContent-Length: 0\r\n\r\n"});
  EXPECT_EQ(z.read(), "");

  // A client waiting for leave to send its body is told to go on, unless the
  // body is already too large.
  Peer cont(false, {"POST /e HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                    "Content-Length: 2\r\n\r\n",
                    "ok"});
  EXPECT_EQ(cont.read(), "ok");
  EXPECT_EQ(cont.mem->written, "HTTP/1.1 100 Continue\r\n\r\n");
  Peer big(false, {"POST /e HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                   "Content-Length: 99999\r\n\r\n"});
  EXPECT_EQ(big.rejected(), "413");
  EXPECT_EQ(big.mem->written, "");

  // A header block that never ends is refused once it passes the limit, and
  // what was buffered stays within the limit plus one read.
  std::deque<std::string> flood(200, std::string(1000, 'a'));
  flood.push_front("GET / HTTP/1.1\r\nHost: x\r\nX-Long: ");
  Peer q(false, flood);
  EXPECT_EQ(q.rejected(), "413");
  EXPECT_LE(q.mem->pduReads, 3);
}

TEST_F(Http, FramingAnswersFromTheParserAndReadPduTakesTheMessage) {
  CurrentMessage cur;
  const std::string first = "POST /f HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello";
  const std::string wire = first + "GET /g HTTP/1.1\r\nHost: x\r\n\r\n";
  Peer p(false, {wire});
  auto frame = [&](const std::string& bytes) {
    return p.http->frame(&p.conn, bytes.data(), bytes.size());
  };
  EXPECT_EQ(frame(wire.substr(0, 10)), sf::Framing::Header);
  EXPECT_EQ(frame(first.substr(0, first.size() - 5)), sf::Framing::Body);
  EXPECT_EQ(frame(wire), sf::Framing::Whole);
  EXPECT_EQ(p.read(), "hello");  // exactly the first message is consumed below
  EXPECT_EQ(frame(wire.substr(first.size())), sf::Framing::Whole);
  EXPECT_EQ(p.read(), "/g");
  EXPECT_FALSE(p.conn.hasBufferedData());

  // A refused request throws from frame what readPdu would throw.
  Peer bad(false);
  EXPECT_EQ(rejectStatus([&] { bad.http->frame(&bad.conn, "PUT / HTTP/1.1\r\n", 16); }), "501");

  // The client role frames the answer to its request the same way.
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  Peer cli(true, {answer});
  EXPECT_EQ(cli.http->frame(&cli.conn, answer.data(), 20), sf::Framing::Header);
  EXPECT_EQ(cli.http->frame(&cli.conn, answer.data(), answer.size()), sf::Framing::Whole);
  EXPECT_EQ(cli.read(), "ok");
  EXPECT_FALSE(cli.conn.hasBufferedData());
}

TEST_F(Http, ChunkedBodiesWholeAndAsFragments) {
  const char* req =
      "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n"
      "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n";
  Peer whole(false, {req});
  EXPECT_EQ(whole.read(), "hello world");
  EXPECT_FALSE(whole.conn.hasBufferedData());

  // One chunk per call; the size line is split across reads.
  Peer frag(false, {std::string(req).substr(0, 70), std::string(req).substr(70)});
  std::string parts;
  Buffer b;
  frag.http->readPduFirst(&frag.conn, b);
  for (int i = 0; i < 4 && frag.http->readPduIsMore(&frag.conn); ++i) {
    parts += text(b) + "|";
    b.resize(0);
    frag.http->readPduNext(&frag.conn, b);
  }
  EXPECT_EQ(parts + text(b), "hello| world|");  // the last fragment is empty
  EXPECT_FALSE(frag.http->readPduIsMore(&frag.conn));

  // A chunk that would take the body past the adaptor's own limit is refused.
  std::string many = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 100; ++i) many += "64\r\n" + std::string(100, 'a') + "\r\n";
  Peer over(false, {many + "0\r\n\r\n"});
  over.http->setMaxBody(5000);
  EXPECT_EQ(over.rejected(), "413");
}

TEST_F(Http, ClientReadsResponses) {
  CurrentMessage cur;
  Peer ok(true, {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Back: b\r\n\r\n"
                 "3\r\nabc\r\n0\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nde"});
  EXPECT_EQ(ok.read(), "abc");
  EXPECT_EQ(cur.env("HttpResultCode") + cur.env("HttpResultReason") + cur.env("header:x-back"),
            "200OKb");
  EXPECT_EQ(ok.read(), "de");  // the next answer on the kept connection
  EXPECT_FALSE(ok.closed());
  // The answer to HEAD is its headers alone, whatever length they announce.
  Peer head(true, {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"});
  head.http->head(&head.conn, "/h", {});
  EXPECT_EQ(head.mem->written.substr(0, 8), "HEAD /h ");
  EXPECT_EQ(head.read(), "");
  EXPECT_FALSE(head.closed());

  // HTTP/1.0 without a length runs to the end of the stream; the bytes that
  // came with the headers are its start. The connection is closed after it.
  Peer eof(true, {"HTTP/1.0 200 OK\r\nServer: old\r\n\r\nfirst ", "second"});
  EXPECT_EQ(eof.read(), "first second");
  EXPECT_TRUE(eof.closed());
  // A response without a status line is HTTP/0.9: all of it is the body,
  // unless the client is strict. A close before the first byte is Xclosed
  // (a kept connection the server dropped), after it a refused response.
  EXPECT_EQ(Peer(true, {"<html>no status", " line</html>"}).read(), "<html>no status line</html>");
  for (const char* odd : {"<html>no status line</html>",
                          "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"}) {
    Peer strict(true, {odd});
    strict.http->setStrictResponse(true);
    EXPECT_THROW(strict.read(), sf::Xproto) << odd;
  }
  EXPECT_THROW(Peer(true).read(), sf::Xclosed);
  EXPECT_THROW(Peer(true, {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\ncut"}).read(), sf::Xproto);

  // Only 200 is a successful readPdu; an unanswered challenge fails too.
  Peer missing(true, {"HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno"});
  EXPECT_THROW(missing.read(), sf::Xio);
  Peer challenge(true, {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                        "Content-Length: 0\r\n\r\n"});
  EXPECT_THROW(challenge.read(), sf::Xio);
  EXPECT_EQ(challenge.http->lastStatus(), 401);

  // A status line on its own: the version, the code and the phrase.
  std::string code, reason;
  auto status = [&](const char* line) {
    int v = challenge.http->parseStatus(line, code, reason);
    return std::to_string(v) + "|" + code + "|" + reason;
  };
  EXPECT_EQ(status("HTTP/1.1 404 Not Found"),
            std::to_string(HttpAdaptor::HTTP_1_1) + "|404|Not Found");
  EXPECT_EQ(status("HTTP/1.0 200"), std::to_string(HttpAdaptor::HTTP_1_0) + "|200|");
  EXPECT_EQ(status("HTT"), std::to_string(HttpAdaptor::HTTP_0_9) + "|null|null");
  for (const char* bad : {"HTTP/1.1 20 OK", "HTTP/1.1 2x0 OK", "HTTP/0.9 200 OK", "HTTP/1 200 OK"})
    EXPECT_THROW(challenge.http->parseStatus(bad, code, reason), sf::Xproto) << bad;
}

TEST_F(Http, RepliesAndRejects) {
  // A request that asked to close gets "Connection: Close" and a close.
  Peer p(false,
         {"POST /p HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 2\r\n\r\nhi"});
  EXPECT_EQ(p.read(), "hi");
  Buffer body;
  body.append("hi back");
  p.conn.write(body);
  EXPECT_EQ(p.mem->written,
            "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: Close\r\nServer: Quindel\r\n"
            "Content-Type: Application/Binary\r\n\r\nhi back");
  EXPECT_TRUE(p.closed());

  // Keep-alive: no close, and HEAD gets the headers alone.
  Peer k(false, {"HEAD /h HTTP/1.1\r\nHost: x\r\n\r\n"});
  k.read();
  k.conn.write(body);
  EXPECT_EQ(k.mem->written,
            "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nServer: Quindel\r\n"
            "Content-Type: Application/Binary\r\n\r\n");
  EXPECT_FALSE(k.closed());

  // The configured rejection: status, phrase, the reason text as body (503,
  // overload, says when to come back).
  Peer r(false);
  r.http->setReject(503, "busy");
  r.http->reject(&r.conn, 0, nullptr);
  EXPECT_EQ(r.mem->written,
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\nConnection: Close\r\n"
            "Retry-After: 1\r\nServer: Quindel\r\nContent-Type: Application/Binary\r\n\r\nbusy");
  EXPECT_TRUE(r.closed());

  // Stuffed headers: an exact "Content-Type:" replaces the configured type;
  // another spelling does not.
  const std::pair<std::list<std::string>, std::string> stuffed[] = {
      {{"Content-Type: text/html", "X-Stuffed: 1"},
       "Content-Type: text/html\r\nX-Stuffed: 1\r\nServer: Quindel\r\n"},
      {{"content-type: text/html"},
       "content-type: text/html\r\nServer: Quindel\r\nContent-Type: Application/Binary\r\n"}};
  for (auto [stuff, lines] : stuffed) {
    Peer s(false);
    s.http->setStuffHeaders(stuff);
    s.http->replyOk(&s.conn);
    EXPECT_EQ(s.mem->written, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + lines + "\r\n");
  }

  // A request handed to another thread holds the connection until its reply
  // is written, also when writing fails.
  Peer owed(false);
  owed.http->reserveForReply(owed.conn);
  EXPECT_TRUE(owed.conn.isReserved());
  owed.http->replyOk(&owed.conn);
  EXPECT_FALSE(owed.conn.isReserved());
  owed.http->releaseReservation(&owed.conn);  // nothing more to give back
  EXPECT_FALSE(owed.conn.isReserved());
  // Only a client sends requests.
  EXPECT_THROW(owed.http->get(&owed.conn, "/", {}), sf::Xinvalid);
  EXPECT_THROW(owed.http->httpConnect(owed.conn, "x:1"), sf::Xinvalid);
  owed.http->reserveForReply(owed.conn);
  EXPECT_THROW(owed.http->replyGen(&owed.conn, 306, nullptr, nullptr, body, {}), sf::Xinvalid);
  EXPECT_FALSE(owed.conn.isReserved());

  EXPECT_STREQ(HttpAdaptor::getStatusReason(416), "Requested range not satisfiable");
  EXPECT_FALSE(HttpAdaptor::getStatusClose(410));
  EXPECT_TRUE(HttpAdaptor::getStatusClose(305) && HttpAdaptor::getStatusClose(599));
}

TEST_F(Http, ClientRequestsPlainAndChunked) {
  Peer p(true);
  p.conn.write(Buffer());
  EXPECT_EQ(p.mem->written,
            "GET Quindel-Tunnel HTTP/1.1\r\nUser-Agent: Quindel\r\nHost: 127.0.0.1:8080\r\n\r\n");
  p.mem->written.clear();
  Buffer body;
  body.append("data");
  p.http->post(&p.conn, "/in", "text/plain", body, {"Host: named", "X-Y: z"});
  EXPECT_EQ(p.mem->written,
            "POST /in HTTP/1.1\r\nContent-Length: 4\r\nHost: named\r\nX-Y: z\r\n"
            "User-Agent: Quindel\r\nContent-Type: text/plain\r\n\r\ndata");
  // a value holding a line break would inject a header: nothing is written
  p.mem->written.clear();
  EXPECT_THROW(p.http->get(&p.conn, "/", {"X-A: a\r\nX-Injected: 1"}), sf::Xinvalid);
  EXPECT_THROW(p.http->get(&p.conn, "/\nGET /other", {}), sf::Xinvalid);
  EXPECT_THROW(p.http->replyOk(&p.conn), sf::Xinvalid);  // only a server replies
  EXPECT_EQ(p.mem->written, "");

  Peer cli(true);
  Buffer a, b, c;
  a.append(std::string(255, 'x').c_str());
  b.append("tail");
  cli.http->writePduFirst(&cli.conn, a);
  cli.http->writePduNext(&cli.conn, c);  // an empty fragment writes nothing
  cli.http->writePduLast(&cli.conn, b);
  EXPECT_EQ(cli.mem->written,
            "POST Quindel-Tunnel HTTP/1.1\r\nTransfer-Encoding: chunked\r\nUser-Agent: Quindel\r\n"
            "Content-Type: Application/Binary\r\nHost: 127.0.0.1:8080\r\n\r\nFF\r\n" +
                std::string(255, 'x') + "\r\n4\r\ntail\r\n0\r\n\r\n");

  // A reply that may not carry a body refuses chunks.
  Peer nc(false);
  nc.http->replyGen(&nc.conn, 204, nullptr, nullptr, c, {});
  EXPECT_EQ(rejectStatus([&] { nc.http->writePduNext(&nc.conn, b); }), "500");
}

TEST_F(Http, ChallengesAreAnsweredOnceWithConfiguredBasicCredentials) {
  EXPECT_EQ(sf::encodeBase64("Aladdin:open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(
      sf::decodePem("QWxhZGRpbjpvcGVuIHNlc2FtZQ==") + sf::decodePem("YQ==") + sf::decodePem("YWI="),
      "Aladdin:open sesameaab");
  for (const char* bad : {"YQ=a", "Y===", "=QQQ", "YQ==YQ=="})
    EXPECT_THROW(sf::decodePem(bad), sf::Xinvalid) << bad;
  for (const char* bad : {"YQ", "YQ!=", "YWJj\n"})
    EXPECT_THROW(sf::decodePem(bad), sf::Xstate) << bad;

  // The most specific index wins: scope+realm, realm, scope.*, *.
  const std::pair<const char*, const char*> indices[] = {
      {"*", "any"}, {"proxy.*", "anyproxy"}, {"R", "realm"}, {"proxyR", "proxyrealm"}};
  for (const auto& i : indices) {
    sf::setVarStr((std::string("sf.http.authname(") + i.first + ")").c_str(), i.second);
    EXPECT_EQ(sf::basicCredential("sf.http.authname", "proxy", "R"), i.second);
  }
  EXPECT_EQ(sf::basicCredential("sf.http.authname", "web", "S"), "any");

  // NTLM offered beside Basic (no package here): Basic answers, the body
  // goes again, and the answer is read.
  sf::setVarStr("sf.http.authpasswd(*)", "pw");
  Buffer data;
  data.append("data");
  Peer p(true, {"HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic "
                "realm=\"R\"\r\nContent-Length: 2\r\n\r\nno",
                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
  p.http->post(&p.conn, "/in", nullptr, data, {});
  EXPECT_EQ(p.read(), "ok");
  const std::string credential = "Proxy-Authorization: Basic cHJveHlyZWFsbTpwdw==\r\n";
  const std::string post = "POST /in HTTP/1.1\r\n";
  const std::string posted =
      "Content-Length: 4\r\nUser-Agent: Quindel\r\nContent-Type: Application/Binary\r\n"
      "Host: 127.0.0.1:8080\r\n\r\ndata";
  EXPECT_EQ(p.mem->written, post + posted + post + credential + posted);

  // Nothing to answer with, or a challenge again after the answer: the
  // status is the failure, and nothing more is sent.
  const char* const failing[][2] = {
      {"HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"R\r\nContent-Length: 0\r\n\r\n", ""},
      {"HTTP/1.1 401 No\r\nWWW-Authenticate: Digest realm=\"R\"\r\nContent-Length: 0\r\n\r\n", ""},
      {"HTTP/1.1 407 No\r\nProxy-Authenticate: Basic realm=\"R\"\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 407 No\r\nProxy-Authenticate: Basic realm=\"R\"\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& f : failing) {
    Peer q(true, {f[0], f[1]});
    q.http->get(&q.conn, "/", {});
    EXPECT_THROW(q.read(), sf::Xio) << f[0];
    size_t sent = 0;
    for (size_t at = 0; (at = q.mem->written.find("GET /", at)) != std::string::npos; ++at) ++sent;
    EXPECT_EQ(sent, *f[1] ? 2u : 1u) << f[0];
  }

  // CONNECT answers a challenge once too; the bytes that came with the
  // proxy's answer stay for the tunnel's reader, what goes through the tunnel
  // carries no credentials, and a second challenge fails it.
  const std::string challenge =
      "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"R\"\r\nContent-Length: 0\r\n\r\n";
  const std::string line = "CONNECT example.org:443 HTTP/1.0\r\n";
  const std::string rest =
      "Connection: Keep-Alive\r\nUser-Agent: Quindel\r\nContent-Type: Application/Binary\r\n\r\n";
  Peer tunnel(true, {challenge, "HTTP/1.1 200 Connection established\r\n\r\nEARLY"});
  tunnel.http->httpConnect(tunnel.conn, "example.org:443");
  EXPECT_EQ(tunnel.mem->written, line + rest + line + credential + rest);
  EXPECT_FALSE(tunnel.closed());
  EXPECT_TRUE(tunnel.conn.hasBufferedData());
  tunnel.mem->written.clear();
  tunnel.http->get(&tunnel.conn, "/", {});
  EXPECT_EQ(tunnel.mem->written, "GET / HTTP/1.0\r\nUser-Agent: Quindel\r\n\r\n");
  Peer refused(true, {challenge, challenge});
  EXPECT_THROW(refused.http->httpConnect(refused.conn, "example.org:443"), sf::Xio);
  sf::eval("unset sf.http.authname sf.http.authpasswd");
}
