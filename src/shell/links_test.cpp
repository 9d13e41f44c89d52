#include "src/shell/links.h"

#include "src/shell/setup.h"
#include "src/shell/state.h"
#include "tests/app/desktop_fixture.h"

namespace talvoro {
namespace {

using testing_support::DesktopFixture;
using testing_support::read_text;

// The search returns the argument as written, capitals included; lowering the scheme is left to
// parse_deep_link. A leading space or a bare "talvoro:" is no match.
TEST(LinkArguments, FindsTheFirstLinkIgnoringLetterCase) {
  using V = std::vector<std::string>;
  struct Case {
    V args;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {{"/usr/bin/talvoro"}, std::nullopt},
      {{"/usr/bin/talvoro", "talvoro://auth?code=1"}, "talvoro://auth?code=1"},
      {{"/usr/bin/talvoro", "--x", "TALVORO://auth?code=1"}, "TALVORO://auth?code=1"},
      {{"talvoro:"}, std::nullopt},  // exactly 8 bytes
      {{"talvoro:x"}, "talvoro:x"},
      {{" talvoro://auth"}, std::nullopt},
      {{"talvoro://a", "talvoro://b"}, "talvoro://a"},
      {{"talvoro\xC3\xA9://a"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_deep_link_arg(c.args), c.link) << (c.args.size() > 1 ? c.args[1] : c.args[0]);
}

TEST(LinkArguments, ParseGivesTheNormalForm) {
  EXPECT_EQ(parse_deep_link("TALVORO://auth/callback?code=abc&state=x"), "talvoro://auth/callback?code=abc&state=x");
  EXPECT_EQ(parse_deep_link("talvoro://auth?code=1 \n"), "talvoro://auth?code=1");
  // Another scheme is only trimmed, not rewritten in serialised form.
  EXPECT_EQ(parse_deep_link("  https://talvoro.id/x "), "https://talvoro.id/x");
  EXPECT_EQ(parse_deep_link("bukan tautan"), "bukan tautan");
  EXPECT_EQ(parse_deep_link(""), "");
}

class Links : public DesktopFixture {};

TEST_F(Links, ASecondStartWithoutArgumentsBringsTheProgramForward) {
  start_desktop();
  (void)shell.hide("main");
  // One argument and no link, so the handler falls through to showing a window.
  shell.second_start({"/usr/bin/talvoro"});
  EXPECT_TRUE(visible("main"));
  EXPECT_TRUE(links.empty());
}

TEST_F(Links, ASecondStartWithOneLinkIsHandledOnceThroughTheNotification) {
  start_desktop();
  (void)shell.hide("main");
  // Exactly two arguments: the handler only offers them to the link facility, whose notification
  // delivers the link. A second entry in links would mean both routes handled it.
  shell.second_start({"/usr/bin/talvoro", "talvoro://auth?code=1"});
  EXPECT_EQ(links, (std::vector<std::string>{"talvoro://auth?code=1"}));
  EXPECT_FALSE(visible("main")) << "the second-start handler opens no window";
}

TEST_F(Links, ALinkAmongMoreArgumentsIsFoundAndNormalised) {
  start_desktop();
  // With three arguments the handler takes the link itself, and parse_deep_link removes the
  // trailing space and lowers the scheme.
  shell.second_start({"/usr/bin/talvoro", "--flag", "TALVORO://auth?code=2 "});
  EXPECT_EQ(links, (std::vector<std::string>{"talvoro://auth?code=2"}));
}

TEST_F(Links, TheNotificationHandsEveryLinkOrNone) {
  start_desktop();
  shell.deliver_links(R"(["talvoro://a?x=1","TALVORO://b"])");
  EXPECT_EQ(links, (std::vector<std::string>{"talvoro://a?x=1", "talvoro://b"}));
  links.clear();
  // The first two lists begin with a valid link, which shows that a later bad element holds back
  // the earlier one too. The others are an object, broken JSON and a bare string.
  for (const char* bad : {R"(["talvoro://a","bukan url"])", R"(["talvoro://a",1])", R"({"a":1})", "[", "\"x\""}) {
    shell.deliver_links(bad);
  }
  EXPECT_TRUE(links.empty());
}

TEST_F(Links, LinksGivenAtStartAreHandedOnOnce) {
  shell.set_start_links({"talvoro://auth?code=9"});
  std::filesystem::create_directories(data_dir());
  SetupOptions o;
  // The same link comes in twice, from the shell's start links and from the command line in
  // capitals, and must reach the account once in normal form.
  o.argv = {"/usr/bin/talvoro", "TALVORO://auth?code=9"};
  AppModules m;
  m.account = std::make_unique<testing_support::StandInAccount>(stand_ins());
  m.desktop = std::make_unique<DesktopShell>();
  start(std::move(m), std::move(o));
  EXPECT_EQ(links, (std::vector<std::string>{"talvoro://auth?code=9"}));
}

}  // namespace
}  // namespace talvoro
