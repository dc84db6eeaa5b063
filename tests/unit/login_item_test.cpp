/*
 * Checks that registering a program to start at login produces an entry that leads back to exactly
 * that program and its arguments, both as an XDG desktop entry and as a launchd property list. The
 * fixture points HOME into a temporary directory, LoginItem writes or removes its entry there, and
 * the result is judged by separate means: a hand-written Exec parser, outside tools such as
 * xmllint and python3, and a real launch of the parsed command. Parameterised tests put the same
 * life cycle and failure cases through both formats. The remaining tests drive the switching logic
 * through a fake backend, and the user's approval through a scripted answer, up to the settings
 * object that reports the refusal.
 */
#include "autostart/login_item.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "autostart/backend.h"
#include "autostart/login_approval.h"
#include "desktop/settings.h"
#include "platform/paths.h"
#include "support/fake_backend.h"
#include "unit/desktop_fixtures.h"

extern char** environ;

namespace tarnwick::autostart {
namespace {

using namespace tarnwick::testing::files;

constexpr const char* kId = "dev.tarnwick.test";

// status stays -1 when the pipe or the spawn fails, so a check for 0 also catches a tool that is
// not installed.
struct Ran {
  int status = -1;
  std::string output;  // stdout and stderr together
};

// Runs argv[0] (searched on PATH) and collects what it prints.
Ran run(const std::vector<std::string>& argv) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both streams share one pipe, so a test that expects empty output also notices what a tool
  // prints on stderr.
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  std::vector<char*> args;
  // The pointers borrow the strings in argv, which outlive the spawn call. posix_spawnp needs the
  // closing null pointer to find the end of the list.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // Passing environ hands the child the variables in force at this moment, which is how RECORD
  // reaches the test script. The call returns its error number directly instead of setting errno.
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  Ran ran;
  // The parent's write end has to be closed before this loop, or read would never see the end of
  // the output. Reading before waitpid matters too: a child that prints more than the pipe holds
  // would otherwise block while the parent waits for it.
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buffer, sizeof buffer)) > 0) ran.output.append(buffer, n);
  ::close(pipefd[0]);
  // Without a child there is nothing to wait for, so this leaves before waitpid and puts the
  // reason in output, where the tests print it.
  if (spawned != 0) {
    ran.output = std::string("spawn failed: ") + std::strerror(spawned);
    return ran;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Folds both ways of ending into one number, as a shell does: exit code 3 gives 3, death by
  // signal 9 gives 137.
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

// What a desktop does with an Exec value: undo the string escapes, then the
// Exec quoting, then the field codes. Written from the Desktop Entry rules,
// independently of the code under test.
std::vector<std::string> parse_exec(const std::string& value) {
  // The string layer has to come off before the quoting. A single backslash in a path therefore
  // takes four in the file: this pass turns four into two, and the quote pass below turns two into
  // one.
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      unescaped.push_back(value[i]);
      continue;
    }
    // Steps from the backslash to the letter after it, and catches a value that ends on the
    // backslash before it is indexed.
    if (++i == value.size()) {
      // ADD_FAILURE records the failure and carries on. A fatal ASSERT cannot be used here, since
      // it returns without a value.
      ADD_FAILURE() << "dangling backslash in " << value;
      break;
    }
    switch (value[i]) {
      case 's':
        unescaped.push_back(' ');
        break;
      case 'n':
        unescaped.push_back('\n');
        break;
      case 't':
        unescaped.push_back('\t');
        break;
      case 'r':
        unescaped.push_back('\r');
        break;
      case '\\':
        unescaped.push_back('\\');
        break;
      default:
        ADD_FAILURE() << "unknown string escape \\" << value[i];
    }
  }

  // Characters that may appear only inside quotes. Space and the double quote are listed too, but
  // the loop handles both before it consults this set.
  const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::vector<std::string> args;
  std::string current;
  // Kept apart from current so that an empty quoted argument still counts, while repeated spaces
  // add nothing: a, two spaces and "" yield two arguments, "a" and an empty one.
  bool in_arg = false;
  for (size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (c == ' ') {
      if (in_arg) args.push_back(std::exchange(current, {}));
      in_arg = false;
      continue;
    }
    in_arg = true;
    // Quoted text joins whatever touches it, so a"b c"d is the one argument ab cd. The inner loop
    // stops on the closing quote, and the outer ++i then steps over it.
    if (c == '"') {
      for (++i; i < unescaped.size() && unescaped[i] != '"'; ++i) {
        if (unescaped[i] == '\\') {
          ++i;
          if (i == unescaped.size() ||
              std::string("\"`$\\").find(unescaped[i]) == std::string::npos) {
            ADD_FAILURE() << "bad escape inside quotes in " << unescaped;
            return {};
          }
        } else if (std::string("\"`$\\").find(unescaped[i]) != std::string::npos) {
          ADD_FAILURE() << "unescaped " << unescaped[i] << " inside quotes in " << unescaped;
          return {};
        }
        current.push_back(unescaped[i]);
      }
      // The inner loop ran off the end without meeting a closing quote.
      if (i == unescaped.size()) {
        ADD_FAILURE() << "unterminated quote in " << unescaped;
        return {};
      }
      continue;
    }
    if (reserved.find(c) != std::string::npos) {
      ADD_FAILURE() << "reserved character " << c << " outside quotes in " << unescaped;
      return {};
    }
    current.push_back(c);
  }
  if (in_arg) args.push_back(current);

  // Field codes are undone last, on arguments already split. "100%% %%u" becomes "100% %u", while
  // a lone % is a failure, because a desktop would take it as a code such as %u and replace it.
  for (auto& arg : args) {
    std::string expanded;
    for (size_t i = 0; i < arg.size(); ++i) {
      if (arg[i] == '%') {
        if (i + 1 < arg.size() && arg[i + 1] == '%') {
          expanded.push_back('%');
          ++i;
        } else {
          ADD_FAILURE() << "field code left in " << arg;
        }
      } else {
        expanded.push_back(arg[i]);
      }
    }
    arg = expanded;
  }
  return args;
}

std::string exec_value(const std::string& entry) {
  for (const auto& line : split_lines(entry)) {
    // rfind with position 0 matches only at the start of the line, so TryExec= is not mistaken for
    // Exec=.
    if (line.rfind("Exec=", 0) == 0) return line.substr(5);
  }
  ADD_FAILURE() << "no Exec line in\n" << entry;
  return {};
}

// Evaluates expr over the file. The expression travels as one argument with no shell between, so
// its quotes and brackets need no escaping. Just one line feed is dropped, so one belonging to the
// value itself would remain.
std::string xpath(const fs::path& file, const std::string& expr) {
  auto ran = run({"xmllint", "--xpath", expr, file.string()});
  EXPECT_EQ(ran.status, 0) << ran.output;
  // xmllint ends the result with a line feed of its own.
  if (!ran.output.empty() && ran.output.back() == '\n') ran.output.pop_back();
  return ran.output;
}

// A home directory and config directory of the test's own.
class LoginItemTest : public ::testing::Test {
 protected:
  // The order of these members matters: home_ is built from root_, and home_env_ takes its string
  // from home_. Destruction runs in reverse, so the environment guards go before the directory
  // does.
  TempDir root_;
  fs::path home_ = root_.path() / "home";
  ScopedEnv home_env_{"HOME", home_.c_str()};
  // Null takes the variable away, so the .config default that autostart_file expects holds
  // whatever the developer's own session has set.
  ScopedEnv xdg_env_{"XDG_CONFIG_HOME", nullptr};

  // Spelled out by hand instead of asking entry_path, so that the tests check the location as
  // well.
  fs::path autostart_file() const {
    return home_ / ".config/autostart" / (std::string(kId) + ".desktop");
  }
  fs::path agent_file() const {
    return home_ / "Library/LaunchAgents" / (std::string(kId) + ".plist");
  }

  // An executable shell script at an awkward path that records how it was started.
  fs::path awkward_program() {
    const auto dir =
        root_.path() / "dir with \"quotes\" & <tags> 100% $HOME \\back`tick`'s ~|;*?#()中文 %u";
    fs::create_directories(dir);
    const auto exe = dir / "Tarnwick App$1%f\\x";
    // The script writes $0 and then each argument on a line of its own to the file named by
    // RECORD, so a split or altered argument shows in the record.
    spit(exe, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$RECORD\"\n");
    fs::permissions(exe, fs::perms::owner_all);
    return exe;
  }
};

TEST_F(LoginItemTest, DesktopEntryStartsExactlyThatPath) {
  const auto exe = awkward_program();
  autostart::LoginItem item(kId, exe, {"--hidden"}, LoginItemFormat::XdgAutostart);
  ASSERT_TRUE(item.enable());

  const auto file = autostart_file();
  ASSERT_TRUE(fs::is_regular_file(file));
  const auto text = read_file(file);
  const auto lines = split_lines(text);
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[Desktop Entry]");
  for (const char* key : {"Type=Application", "Name=Tarnwick", "X-GNOME-Autostart-enabled=true"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), key), lines.end()) << key << " in\n" << text;
  }

  auto validated = run({"desktop-file-validate", file.string()});
  EXPECT_EQ(validated.status, 0) << validated.output;
  // Remarks printed alongside a zero exit status count as failures too.
  EXPECT_EQ(validated.output, "") << text;

  // Has to be fatal: the next step runs args[0], so a wrong or empty list must not get that far.
  const auto args = parse_exec(exec_value(text));
  ASSERT_EQ(args, (std::vector<std::string>{exe.string(), "--hidden"})) << text;

  // Start it the way the desktop would, and see what actually ran.
  const auto record = root_.path() / "record";
  ScopedEnv record_env("RECORD", record.c_str());
  auto started = run(args);
  ASSERT_EQ(started.status, 0) << started.output;
  EXPECT_EQ(read_file(record), exe.string() + "\n--hidden\n");
}

TEST_F(LoginItemTest, LaunchAgentNamesThePathAndHidden) {
  const auto exe = awkward_program();
  autostart::LoginItem item(kId, exe, {"--hidden"}, LoginItemFormat::LaunchAgent);
  ASSERT_TRUE(item.enable());
  const auto file = agent_file();
  ASSERT_TRUE(fs::is_regular_file(file));

  auto wellformed = run({"xmllint", "--noout", file.string()});
  EXPECT_EQ(wellformed.status, 0) << wellformed.output;
  EXPECT_EQ(wellformed.output, "");

  // In a property list's dict, keys and values alternate as siblings, so the first element
  // following a key is its value. The queries below rely on this.
  EXPECT_EQ(xpath(file, "string(/plist/dict/key[1])"), "Label");
  EXPECT_EQ(xpath(file, "string(/plist/dict/key[1]/following-sibling::*[1])"), kId);
  EXPECT_EQ(
      xpath(file, "count(/plist/dict/key[.='ProgramArguments']/following-sibling::*[1]/string)"),
      "2");
  EXPECT_EQ(
      xpath(file,
            "string(/plist/dict/key[.='ProgramArguments']/following-sibling::array[1]/string[1])"),
      exe.string());
  EXPECT_EQ(
      xpath(file,
            "string(/plist/dict/key[.='ProgramArguments']/following-sibling::array[1]/string[2])"),
      "--hidden");
  // A plist boolean is an empty element, so its name is compared and not its text.
  EXPECT_EQ(xpath(file, "name(/plist/dict/key[.='RunAtLoad']/following-sibling::*[1])"), "true");

  // Read back as launchd would: exactly these keys and values.
  auto parsed =
      run({"python3", "-c",
           "import plistlib, sys\n"
           "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
           "print(sorted(d) == ['Label', 'ProcessType', 'ProgramArguments', 'RunAtLoad'])\n"
           "print(d['Label'], d['RunAtLoad'] is True, d['ProcessType'])\n"
           "print('\\n'.join(d['ProgramArguments']))",
           file.string()});
  EXPECT_EQ(parsed.status, 0) << parsed.output;
  // The first True says that the set of keys matches exactly, so an extra key fails. The second
  // comes from "is True", which a string "true" or the number 1 would not satisfy.
  EXPECT_EQ(parsed.output,
            "True\n" + std::string(kId) + " True Interactive\n" + exe.string() + "\n--hidden\n");
}

// Runs each TEST_P below once per format, with file() giving the place where that format's entry
// is expected.
class LoginItemFormats : public LoginItemTest,
                         public ::testing::WithParamInterface<autostart::LoginItemFormat> {
 protected:
  fs::path file() const {
    return GetParam() == LoginItemFormat::XdgAutostart ? autostart_file() : agent_file();
  }
};

TEST_P(LoginItemFormats, EnableDisableAndState) {
  autostart::LoginItem item(kId, "/opt/Tarnwick/TarnwickApp", {"--hidden"}, GetParam());
  // Nothing has been written yet, not even the directory. That has to read as off, not as an
  // error.
  EXPECT_EQ(item.is_enabled(), false);
  EXPECT_TRUE(item.disable()) << "removing what is not there is success";

  ASSERT_TRUE(item.enable());
  EXPECT_EQ(item.is_enabled(), true);
  ASSERT_EQ(item.entry_path(), file());
  EXPECT_FALSE(fs::exists(fs::path(file()) += ".tmp"));
  // The directory that enable creates must belong to the user alone (0700), and the file must not
  // be writable by others, since whoever can change it chooses what runs at login.
  EXPECT_EQ(fs::status(file().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(file()).permissions() & (fs::perms::group_write | fs::perms::others_write),
            fs::perms::none);

  ASSERT_TRUE(item.enable()) << "enabling twice rewrites";
  EXPECT_EQ(item.is_enabled(), true);

  ASSERT_TRUE(item.disable());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(item.is_enabled(), false);
}

// Whatever stands at our entry path is ours: an older copy (another
// executable), one a desktop's startup tool edited or switched off. Each still
// counts as there, so switching off removes it, and switching on rewrites it.
TEST_P(LoginItemFormats, AnyEntryAtOurPathIsOursToRewriteOrRemove) {
  const bool xdg = GetParam() == LoginItemFormat::XdgAutostart;
  autostart::LoginItem item(kId, "/Applications/Tarnwick.app/Contents/MacOS/TarnwickApp",
                            {"--hidden"}, GetParam());
  // Shares kId and therefore the entry path, but names another executable. It is never enabled;
  // just its text is used.
  LoginItem old_copy(kId, "/Volumes/Old/TarnwickApp", {"--hidden"}, GetParam());
  const std::string current = item.entry_text().value();
  const std::string old_text = old_copy.entry_text().value();
  // For XDG this adds a second line for a key the text already sets to true, and the case expects
  // the false to count. For launchd the last </dict> closes the outermost dict, so Disabled lands
  // at the top level.
  const std::string switched_off =
      xdg ? current + "X-GNOME-Autostart-enabled=false\n"
          : std::string(current).insert(current.rfind("</dict>"),
                                        "\t<key>Disabled</key>\n\t<true/>\n");
  struct Case {
    const char* name;
    std::string text;
    bool enabled;
  };
  std::vector<Case> cases{
      {"older copy", old_text, true},
      {"a line added", current + (xdg ? "X-GNOME-Autostart-Delay=5\n" : "\n"), true},
      {"switched off", switched_off, false}};
  if (xdg) cases.push_back({"hidden", current + "Hidden=true\n", false});
  if (xdg) {
    // A Hidden key under another group says nothing about the main entry, which must still count
    // as enabled.
    cases.push_back({"other group only", current + "[Desktop Action x]\nHidden=true\n", true});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is written afresh for each direction, because set rewrites or removes it.
    for (bool wanted : {false, true}) {
      fs::create_directories(file().parent_path());
      spit(file(), c.text);
      auto state = item.registration();
      ASSERT_TRUE(state) << state.error();
      EXPECT_TRUE(state->present);
      // Every case differs from what item would write, so none is current, even where the entry is
      // enabled.
      EXPECT_FALSE(state->current);
      EXPECT_EQ(state->enabled, c.enabled);
      EXPECT_EQ(state->marked_off, !c.enabled) << "only the entry's own mark keeps these off";
      EXPECT_EQ(item.is_enabled(), c.enabled);

      auto before = item.set(wanted);
      ASSERT_TRUE(before) << before.error();
      // set returns the state it found, not the one it leaves. An enabled older copy thus reports
      // true and is nevertheless rewritten when wanted is true.
      EXPECT_EQ(*before, c.enabled);
      if (wanted) {
        EXPECT_EQ(read_file(file()), current);
        EXPECT_EQ(item.registration().value().current, true);
      } else {
        EXPECT_FALSE(fs::exists(file()));
      }
      EXPECT_EQ(item.is_enabled(), wanted);
    }
  }
}

// The entry is read without blocking and only as a regular file of bounded
// size; its temporary name is never followed.
TEST_P(LoginItemFormats, EntryThatIsNotARegularFileNeitherBlocksNorIsFollowed) {
  autostart::LoginItem item(kId, "/opt/Tarnwick/TarnwickApp", {"--hidden"}, GetParam());
  fs::create_directories(file().parent_path());

  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a blocking
  // open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  auto state = item.registration();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "读取 " + file().string() + " 失败：不是普通文件");
  // Removal does not depend on being able to read the entry. symlink_status looks at the name
  // itself, so a dangling link left behind would also be noticed.
  ASSERT_TRUE(item.disable());
  EXPECT_FALSE(fs::exists(fs::symlink_status(file())));

  // 71680 bytes, which has to lie beyond the size limit and be reported as EFBIG.
  spit(file(), std::string(70 * 1024, '#'));
  state = item.registration();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "读取 " + file().string() + " 失败：" + std::strerror(EFBIG));
  fs::remove(file());

  // A link waits at the temporary name. If enable wrote through it, the text of precious would be
  // lost; if it renamed the link into place, the entry would be a link and not a regular file.
  const auto target = root_.path() / "precious";
  spit(target, "keep me");
  const auto temp = fs::path(file()) += ".tmp";
  fs::create_symlink(target, temp);
  ASSERT_TRUE(item.enable());
  EXPECT_EQ(read_file(target), "keep me");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
  EXPECT_EQ(read_file(file()), item.entry_text().value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
}

TEST_P(LoginItemFormats, Failures) {
  const auto dir = file().parent_path();
  {
    // A relative path is refused before anything is written, so no entry may appear.
    autostart::LoginItem relative(kId, "TarnwickApp", {"--hidden"}, GetParam());
    auto enabled = relative.enable();
    ASSERT_FALSE(enabled);
    EXPECT_NE(enabled.error().find("不是绝对路径"), std::string::npos) << enabled.error();
    EXPECT_FALSE(fs::exists(file()));
  }
  {
    autostart::LoginItem newline(kId, "/opt/a\nb", {"--hidden"}, GetParam());
    auto enabled = newline.enable();
    ASSERT_FALSE(enabled);
    EXPECT_NE(enabled.error().find("控制字符"), std::string::npos) << enabled.error();
  }
  autostart::LoginItem item(kId, "/opt/Tarnwick/TarnwickApp", {"--hidden"}, GetParam());
  {
    // Only the last directory is made unusable, by a plain file in its place. enable must name
    // that directory in its error, while is_enabled still reads the missing entry as off.
    fs::create_directories(dir.parent_path());
    spit(dir, "not a directory");
    auto enabled = item.enable();
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error(), "创建目录 " + dir.string() + " 失败：" + std::strerror(ENOTDIR));
    EXPECT_EQ(item.is_enabled(), false);
    fs::remove(dir);
  }
  {
    // A directory stands where the entry belongs, and its child keeps it from being removed as an
    // empty one. Reading, deleting and committing each have to fail with EISDIR under their own
    // wording, and the failed commit must clear its temporary file.
    fs::create_directories(file() / "inside");
    auto state = item.is_enabled();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), "读取 " + file().string() + " 失败：" + std::strerror(EISDIR));
    auto disabled = item.disable();
    ASSERT_FALSE(disabled);
    EXPECT_EQ(disabled.error(), "删除 " + file().string() + " 失败：" + std::strerror(EISDIR));
    auto enabled = item.enable();
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error(), "提交 " + file().string() + " 失败：" + std::strerror(EISDIR));
    EXPECT_FALSE(fs::exists(fs::path(file()) += ".tmp"));
  }
}

// The last argument names the instances, so a run shows Both/LoginItemFormats.Failures/Xdg in
// place of an index.
INSTANTIATE_TEST_SUITE_P(Both, LoginItemFormats,
                         ::testing::Values(LoginItemFormat::XdgAutostart,
                                           LoginItemFormat::LaunchAgent),
                         [](const auto& info) {
                           return info.param == LoginItemFormat::XdgAutostart ? "Xdg"
                                                                              : "LaunchAgent";
                         });

TEST_F(LoginItemTest, AutostartDirectoryFollowsXdgConfigHome) {
  // One object serves all the checks below while the environment changes around it, so entry_path
  // has to work the location out on each call.
  autostart::LoginItem item(kId, "/opt/TarnwickApp", {"--hidden"}, LoginItemFormat::XdgAutostart);
  const auto config = root_.path() / "config";
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    EXPECT_EQ(item.entry_path(), config / "autostart" / "dev.tarnwick.test.desktop");
  }
  // A relative or empty value counts as unset, and the default under HOME applies.
  for (const char* ignored : {"relative/config", ""}) {
    ScopedEnv xdg("XDG_CONFIG_HOME", ignored);
    EXPECT_EQ(item.entry_path(), home_ / ".config/autostart/dev.tarnwick.test.desktop") << ignored;
  }
  {
    // Without HOME the password database answers.
    ScopedEnv no_home("HOME", nullptr);
    auto path = item.entry_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->filename(), "dev.tarnwick.test.desktop");
    // find gives 0 when the path begins with home_, so this shows that the answer did not come
    // from the fixture's HOME.
    EXPECT_NE(path->string().find(home_.string()), 0u);
  }
}

TEST(CurrentExecutable, IsTheCanonicalPathOfThisProcess) {
  auto exe = platform::current_executable();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  // A canonical path maps to itself, so equality rules out symbolic links and dot components.
  EXPECT_EQ(*exe, fs::canonical(*exe));
#ifdef __linux__
  EXPECT_TRUE(fs::equivalent(*exe, "/proc/self/exe"));
#endif
}

TEST(BackendSet, TouchesTheRegistrationOnlyWhenItDiffers) {
  struct Case {
    const char* name;
    // In the table, before is true when registered holds and switched_off does not; stale has no
    // effect on it. "outdated, on" thus reports true and still needs one enable, and "switched
    // off, off" reports false and still needs one disable, since its entry exists.
    bool registered, stale, switched_off, wanted;
    int enables, disables;
    bool before;  // what set reports as the state it found
  };
  for (const Case c : {
           Case{"on, stays on", true, false, false, true, 0, 0, true},
           Case{"off, stays off", false, false, false, false, 0, 0, false},
           Case{"off, on", false, false, false, true, 1, 0, false},
           Case{"on, off", true, false, false, false, 0, 1, true},
           Case{"outdated, on: rewritten", true, true, false, true, 1, 0, true},
           Case{"outdated, off: removed", true, true, false, false, 0, 1, true},
           Case{"switched off, on: rewritten", true, false, true, true, 1, 0, false},
           Case{"switched off, off: removed", true, false, true, false, 0, 1, false},
       }) {
    SCOPED_TRACE(c.name);
    tarnwick::testing::FakeBackend backend;
    backend.registered = c.registered;
    backend.stale = c.stale;
    backend.switched_off = c.switched_off;
    auto before = backend.set(c.wanted);
    ASSERT_TRUE(before) << before.error();
    EXPECT_EQ(*before, c.before);
    EXPECT_EQ(backend.registered, c.wanted);
    EXPECT_EQ(backend.is_enabled(), c.wanted);
    // The counts are the point: both stay 0 when the registration already matches, and otherwise
    // exactly one call is made.
    EXPECT_EQ(backend.enables, c.enables);
    EXPECT_EQ(backend.disables, c.disables);
  }
}

TEST(BackendSet, PassesErrorsOnUnchanged) {
  tarnwick::testing::FakeBackend unreadable;
  unreadable.fail_is_enabled = "读取 x 失败：坏了";
  EXPECT_EQ(unreadable.set(true).error(), "读取 x 失败：坏了");
  EXPECT_EQ(unreadable.set(false).error(), "读取 x 失败：坏了");
  // The state is read first, and when that fails set must change nothing in either direction.
  EXPECT_EQ(unreadable.enables + unreadable.disables, 0);

  tarnwick::testing::FakeBackend refusing;
  refusing.fail_enable = "写入 y 失败：不行";
  EXPECT_EQ(refusing.set(true).error(), "写入 y 失败：不行");
  // Without a registration, set(false) has nothing to remove and would not reach the failing
  // disable.
  refusing.registered = true;
  refusing.fail_disable = "删除 y 失败：不行";
  EXPECT_EQ(refusing.set(false).error(), "删除 y 失败：不行");
}

// What Service Management says of the agent's file (macOS 13 and later),
// played by the test: the user's switch in System Settings overrides the file.
struct Approval {
  LoginApproval answer = LoginApproval::Unknown;
  std::vector<fs::path> asked;
  // The returned function holds a pointer to this object, so an Approval must outlive the
  // LoginItem that uses it. In return, a later change to answer takes effect at the next question.
  LoginApprovalQuery query() {
    return [this](const fs::path& plist) {
      asked.push_back(plist);
      return answer;
    };
  }
};

TEST_F(LoginItemTest, LaunchAgentTheUserDisallowedIsNotRegistered) {
  Approval approval;
  autostart::LoginItem item(kId, "/Applications/Tarnwick.app/Contents/MacOS/TarnwickApp",
                            {"--hidden"}, LoginItemFormat::LaunchAgent, approval.query());
  approval.answer = LoginApproval::Allowed;
  ASSERT_TRUE(item.enable());
  EXPECT_EQ(item.is_enabled(), true);
  ASSERT_FALSE(approval.asked.empty());
  EXPECT_EQ(approval.asked.back(), agent_file());

  approval.answer = LoginApproval::Disallowed;  // switched off in System Settings
  EXPECT_EQ(item.is_enabled(), false);
  // The agent's file is in place, but the system would not start it, so enable must report failure
  // instead of success.
  auto enabled = item.enable();
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), std::string(autostart::kLoginItemDisallowed));
  EXPECT_TRUE(fs::is_regular_file(agent_file())) << "the user's switch can still start it";
  ASSERT_TRUE(item.disable());
  EXPECT_FALSE(fs::exists(agent_file()));

  // No word from the system: the file decides, as on older systems.
  approval.answer = LoginApproval::Unknown;
  ASSERT_TRUE(item.enable());
  EXPECT_EQ(item.is_enabled(), true);
  ASSERT_TRUE(item.disable());
  EXPECT_EQ(item.is_enabled(), false);

  // An autostart entry has no such approval.
  approval.asked.clear();
  // With asked emptied and the answer hostile, an XDG entry that consulted the query would show up
  // in both checks below.
  approval.answer = LoginApproval::Disallowed;
  LoginItem entry(kId, "/opt/Tarnwick/TarnwickApp", {"--hidden"}, LoginItemFormat::XdgAutostart,
                  approval.query());
  ASSERT_TRUE(entry.enable());
  EXPECT_EQ(entry.is_enabled(), true);
  EXPECT_TRUE(approval.asked.empty());
}

// The tray's notice shows Settings' error: it has to say where the user
// switched it off.
TEST_F(LoginItemTest, DisallowedAgentIsWhatTheSwitchReports) {
  // Declared before settings, so it is destroyed after the login item whose query points at it.
  Approval approval;
  approval.answer = LoginApproval::Disallowed;
  const auto data = root_.path() / "data";
  fs::create_directories(data);
  auto settings = desktop::Settings::create(
      data,
      std::make_unique<autostart::LoginItem>(
          kId, "/Applications/Tarnwick.app/Contents/MacOS/TarnwickApp",
          std::vector<std::string>{"--hidden"}, LoginItemFormat::LaunchAgent, approval.query()),
      prefs::Prefs{false, true});
  auto turned_on = settings->set_autostart(true);
  ASSERT_FALSE(turned_on);
  EXPECT_EQ(turned_on.error(),
            "无法调整开机自启动：" + std::string(autostart::kLoginItemDisallowed));
  // A refused switch must not leave the setting reading as on.
  EXPECT_FALSE(settings->autostart());
  // Again, now that the agent's file is already the current one: still said.
  auto again = settings->set_autostart(true);
  ASSERT_FALSE(again) << "a switch that did not take effect was reported as done";
  EXPECT_EQ(again.error(), "无法调整开机自启动：" + std::string(autostart::kLoginItemDisallowed));
  EXPECT_FALSE(settings->autostart());

  // Nothing but the answer changes, and the same settings object is asked again, so an earlier
  // refusal must not be remembered.
  approval.answer = LoginApproval::Allowed;  // the user allows it in System Settings
  ASSERT_TRUE(settings->set_autostart(true));
  EXPECT_TRUE(settings->autostart());
}

}  // namespace
}  // namespace tarnwick::autostart
