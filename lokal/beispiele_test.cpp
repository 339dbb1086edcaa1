// The sample projects of examples/ go live on the local platform, packed from their real files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lokal/testhilfe.h"

namespace tavik::lokal::test {
namespace {

std::string lesen(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Beispiele, DeployFromTheirFilesAndRunWithEveryProcessReady) {
  namespace fs = std::filesystem;
  for (const char* name : {"hallo", "laden"}) {
    fs::path ordner = fs::path(TAVIK_QUELLEN) / "examples" / name;
    std::vector<Eintrag> dateien;
    for (const auto& e : fs::directory_iterator(ordner))
      dateien.push_back({e.path().filename().string(), lesen(e.path())});
    auto config = basis::jsonLesen(lesen(ordner / "tavik.json"));
    ASSERT_TRUE(config) << name;

    Lokal l;
    ASSERT_EQ(l.rufe("POST", "/v1/apps", Json{{"slug", name}, {"expect_new", true}}).status, 201);
    l.releaseMitBuendel(name, *config, packen(dateien));
    Json app = l.rufe("GET", std::string("/v1/apps/") + name).json;
    EXPECT_EQ(app["health"], "running") << name << ": " << app.value("error", "");
    for (const Json& p : app["processes"]) EXPECT_EQ(p["ready"], true) << name << " " << p["name"];

    // Seeding from the folder gives the same live app without an upload.
    Optionen o = Lokal::standard();
    o.apps = {ordner.string()};
    Lokal vorbelegt(o);
    EXPECT_EQ(vorbelegt.rufe("GET", std::string("/v1/apps/") + name).json["health"], "running");
  }
}

}  // namespace
}  // namespace tavik::lokal::test
