// Subscriptions of the stateless era: a client that listens for the tool list's changes has the
// short list that grows with each activation, as a legacy client does; one that does not lists
// every tool. Line by line through a real server process, compared byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "mcp/steuerung/steuerung_testserver.h"
#include "mcp/verteilung/gespraech_testhilfe.h"

namespace tavik::mcp {
namespace {

using test::Gespraech;

const std::string kMeta = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                          R"("io.modelcontextprotocol/clientCapabilities":{},)"
                          R"("io.modelcontextprotocol/clientInfo":{"name":"c","version":"1"}})";

// A modern request with the raw id `id`; `mehr` are further members of params.
std::string modern(const std::string& id, const std::string& methode,
                   const std::string& mehr = "") {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + methode + R"(","params":{)" + kMeta +
         (mehr.empty() ? "" : ",") + mehr + "}}";
}
std::string zuhoeren(const std::string& id, const std::string& filter) {
  return modern(id, "subscriptions/listen", R"("notifications":)" + filter);
}
std::string abbrechen(const std::string& id) {
  return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + id +
         "}}";
}
std::string bestaetigt(const std::string& id, const std::string& angenommen) {
  return R"({"jsonrpc":"2.0","method":"notifications/subscriptions/acknowledged","params":{)"
         R"("_meta":{"io.modelcontextprotocol/subscriptionId":)" +
         id + R"(},"notifications":)" + angenommen + "}}";
}
std::string geaendert(const std::string& id) {
  return R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed","params":{)"
         R"("_meta":{"io.modelcontextprotocol/subscriptionId":)" +
         id + "}}}";
}

// The number of tools in a tools/list answer.
size_t anzahl(const std::string& zeile) {
  auto w = basis::jsonLesen(zeile);
  if (!w || !w->contains("result")) {
    ADD_FAILURE() << zeile;
    return 0;
  }
  return (*w)["result"]["tools"].size();
}

class Abonnement : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.antworte("GET", "/v1/skills/observability", 200,
                     R"({"name":"observability","title":"Nachsehen","tools":["tavik_fix",)"
                     R"("tavik_logs"],"runbook":"api-mit-workern-und-cron"})");
    start_ = server_.dienst();
  }
  std::string aktivieren(const std::string& id) {
    return modern(id, "tools/call",
                  R"("name":"tavik_activate_skill","arguments":{"name":"observability"})");
  }
  test::TestSteuerebene server_;
  Dienst start_;
};

TEST_F(Abonnement, AListenerHasTheShortListAndLearnsOfEachActivation) {
  Gespraech g(start_);
  g.senden(zuhoeren("1", R"({"toolsListChanged":true})"));
  g.senden(zuhoeren(R"("b")", R"({"toolsListChanged":true,"promptsListChanged":true})"));
  EXPECT_EQ(g.zeile(R"({"jsonrpc":"2.0","method":"notifications/subscriptions/acknowledged")"),
            bestaetigt("1", R"({"toolsListChanged":true})"));
  g.senden(modern("2", "tools/list"));
  EXPECT_EQ(anzahl(g.antwort(2)), 6u);
  g.senden(aktivieren("3"));
  g.antwort(3);
  g.senden(modern("4", "tools/list"));
  EXPECT_EQ(anzahl(g.antwort(4)), 8u);
  g.ende();
  // Each subscription acknowledged once, with what this server has (no prompts); the change on
  // both, after the answer of the call that made it; no answer to a listen request, as neither
  // ended before the client.
  std::string aus = g.aus();
  size_t antwort3 = aus.find(R"({"jsonrpc":"2.0","id":3,)");
  ASSERT_NE(aus.find(bestaetigt(R"("b")", R"({"toolsListChanged":true})")), std::string::npos);
  EXPECT_EQ(aus.find(bestaetigt(R"("b")", R"({"toolsListChanged":true})") + "\n"),
            aus.rfind(bestaetigt(R"("b")", R"({"toolsListChanged":true})")));
  EXPECT_GT(aus.find(geaendert("1") + "\n"), antwort3);
  EXPECT_GT(aus.find(geaendert(R"("b")") + "\n"), antwort3);
  EXPECT_EQ(aus.find(R"("id":1,)"), std::string::npos);
  EXPECT_EQ(aus.find(R"("id":"b",)"), std::string::npos);
}

TEST_F(Abonnement, WithoutAListenerEveryToolIsListedAndNothingIsAnnounced) {
  Gespraech g(start_);
  // A cancelled subscription, one without tools and one for kinds this server has not: none of
  // them is for the tool list.
  g.senden(zuhoeren("1", R"({"toolsListChanged":true})"));
  g.zeile(bestaetigt("1", R"({"toolsListChanged":true})"));
  g.senden(abbrechen("1"));
  g.senden(zuhoeren("5", R"({"toolsListChanged":false})"));
  g.senden(zuhoeren("6", R"({"resourceSubscriptions":["file:///x"],"fooChanged":true})"));
  g.senden(modern("2", "tools/list"));
  EXPECT_EQ(anzahl(g.antwort(2)), 30u);
  g.senden(aktivieren("3"));
  g.antwort(3);
  g.senden(modern("4", "tools/list"));
  EXPECT_EQ(anzahl(g.antwort(4)), 30u);
  g.ende();
  std::string aus = g.aus();
  EXPECT_NE(aus.find(bestaetigt("5", "{}") + "\n"), std::string::npos) << aus;
  EXPECT_NE(aus.find(bestaetigt("6", "{}") + "\n"), std::string::npos) << aus;
  EXPECT_EQ(aus.find("list_changed"), std::string::npos) << aus;
  // Cancelled by its client: no answer, as for any cancelled request.
  EXPECT_EQ(aus.find(R"("id":1,)"), std::string::npos);
}

TEST_F(Abonnement, ASecondListenUnderAnOpenIdAndBadFiltersAreRefused) {
  Gespraech g(start_);
  g.senden(zuhoeren("1", R"({"toolsListChanged":true})"));
  g.zeile(bestaetigt("1", R"({"toolsListChanged":true})"));
  struct Fall {
    std::string zeile, antwort;
  } faelle[] = {
      {zuhoeren("1", R"({"toolsListChanged":false})"),
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"unter dieser Kennung ist schon ein Abonnement offen"}})"},
      {modern("2", "subscriptions/listen"),
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"params.notifications fehlt"}})"},
      {zuhoeren("3", "[]"),
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"params.notifications ist kein Objekt"}})"},
      {zuhoeren("4", R"({"toolsListChanged":"ja"})"),
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"params.notifications.toolsListChanged ist kein Wahrheitswert"}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"subscriptions/listen","params":{"notifications":{}}})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"params._meta fehlt; eine Anfrage ohne initialize nennt darin io.modelcontextprotocol/protocolVersion und io.modelcontextprotocol/clientCapabilities"}})"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.zeile);
    g.senden(f.zeile);
    std::string id = f.antwort.substr(22, f.antwort.find(',', 22) - 22);
    EXPECT_EQ(g.antwort(id), f.antwort);
  }
  // The first subscription under the refused id is still open, and still cancellable.
  g.senden(modern("6", "tools/list"));
  EXPECT_EQ(anzahl(g.antwort(6)), 6u);
  g.senden(abbrechen("1"));
  g.senden(modern("7", "tools/list"));
  // The cancellation is read before the request behind it, and taken into account.
  EXPECT_EQ(anzahl(g.antwort(7)), 30u);
}

}  // namespace
}  // namespace tavik::mcp
