// What pages get beyond the engine's defaults, on real pages of the stand-in
// server: the context menu, script dialogs and file choices answered in the
// window, the find bar, and the console's zoom kept across windows.
#include <gtest/gtest.h>
#include <signal.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qt/qt_helpers.h"
#include "qt/stand_in.h"
#include "qt_shell/console/zoom.h"
#include "qt_shell/page/sign_in_dialog.h"
#include "qt_shell/qt_app.h"
#include "qt_shell/qt_native.h"
#include "support/app_runner.h"
#include "support/temp_dir.h"

namespace tarnwick::qt_test {
namespace {

using platform::Content;
using platform::PageLoad;
using platform::WindowPtr;

// Each test gets its own server, shell and window list. `window` is the one opened last, so a test
// that calls window->navigate() reaches that one even when an earlier window is still open;
// `views` remembers every view opened, for the teardown.
class PageFeaturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the test framework skip the test's body, so no test runs against
    // a server that isn't there. TearDown still runs, with no views to close.
    ASSERT_FALSE(server.addr().empty()) << "the stand-in server did not start";
    shell = tarnwick::qt_shell::make_shell();
  }

  // The list holds QPointers, which clear themselves when their object is destroyed, so a view
  // whose window the test has closed already stands here as null and not as a dangling pointer.
  void TearDown() override { close_and_wait(views); }

  // A window on `content` whose first load has finished, active, with its
  // page ready for input.
  QWebEngineView* open(Content content, std::string label = "main") {
    // The flag is shared with the load callback because the window can report further loads long
    // after this function has returned; a local captured by reference would be gone by then.
    auto loaded = std::make_shared<bool>(false);
    auto built =
        shell->build_window(window_spec(std::move(label), 900, 700, true, std::move(content),
                                        [loaded](const WindowPtr&, PageLoad load) {
                                          if (load == PageLoad::Finished) *loaded = true;
                                        }));
    EXPECT_TRUE(built) << built.error();
    // The expectation above doesn't stop the function: the fatal kind can't be used where a value
    // is returned. Callers check the null view themselves before using it.
    if (!built) return nullptr;
    window = *built;
    QWebEngineView* view = tarnwick::qt_shell::native_view(*window);
    // The view is recorded before the waits below, so the teardown closes the window even when its
    // page never finishes loading.
    views.emplace_back(view);
    // The engine's own child widget takes the input, and the view names it as its focus proxy.
    // Until it exists there is nothing to send clicks and keys to, so a finished load alone isn't
    // enough.
    EXPECT_TRUE(spin_until([&] { return *loaded && view->focusProxy(); }));
    view->activateWindow();
    // Many tests send keys to QApplication::focusWidget(), which is null while none of the
    // program's windows is active.
    EXPECT_TRUE(spin_until([&] { return view->isActiveWindow(); }));
    return view;
  }

  QWebEngineView* open_console(const std::string& path = "/") {
    return open(Content::external(server.url(path)));
  }

  // The centre of the element `selector` finds, in the view's coordinates,
  // scrolled into view first: the page grows below the fold.
  static QPoint centre_of(QWebEngineView* view, const std::string& selector) {
    // The selector is pasted between single quotes in the script, so it must not contain one
    // itself. Scrolling comes before measuring, because the rectangle is relative to the visible
    // part of the page.
    const auto rect =
        run_js(view,
               QString::fromStdString("(e => { e.scrollIntoView({block: 'center'});"
                                      " const r = e.getBoundingClientRect();"
                                      " return [r.left + r.width / 2, r.top + r.height / 2]; })"
                                      "(document.querySelector('" +
                                      selector + "'))"))
            .toList();
    // Anything but a pair, such as the result for a selector that finds nothing, becomes the point
    // (0, 0), and the click that follows lands in the page's top left corner.
    if (rect.size() != 2) return {};
    return QPoint(rect[0].toInt(), rect[1].toInt());
  }

  static void click(QWebEngineView* view, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(view->focusProxy(), button, {}, at);
  }

  // Members are destroyed in reverse order, so the server stands first to outlive the shell and
  // the window whose pages talk to it.
  StandIn server;
  std::shared_ptr<platform::Shell> shell;
  WindowPtr window;
  std::vector<QPointer<QWebEngineView>> views;
};

// ------------------------------------------------------------ context menu

// The open menu's entries, "-" for a separator and " (off)" after a disabled one.
std::vector<std::string> entries_of(const QMenu& menu) {
  std::vector<std::string> out;
  for (const QAction* action : menu.actions()) {
    if (action->isSeparator()) {
      out.emplace_back("-");
    } else {
      out.push_back(action->text().toStdString() + (action->isEnabled() ? "" : " (off)"));
    }
  }
  return out;
}

// Sends the right click up to five times, each with its own wait, and stops as soon as a menu is
// found. The result is null when no attempt produced one, which callers must check.
QMenu* open_menu(QWebEngineView* view, QPoint at) {
  QMenu* menu = nullptr;
  // A page that has just loaded may not take the first click yet.
  for (int attempt = 0; attempt < 5 && !menu; ++attempt) {
    QTest::mouseClick(view->focusProxy(), Qt::RightButton, {}, at);
    spin_until(
        [&] {
          // The menu is looked up afresh on each turn of the wait, and the same variable ends the
          // outer loop, so no further click is sent once a menu exists.
          menu = view->findChild<QMenu*>("pageContextMenu");
          return menu && menu->isVisible();
        },
        2000);
  }
  return menu;
}

// Waits until the menu is no longer a child of the view, not just hidden. Otherwise the next
// open_menu() could find this old one by its name. The pointer must not be used after this call.
void close_menu(QWebEngineView* view, QMenu* menu) {
  menu->close();
  spin_until([&] { return view->findChild<QMenu*>("pageContextMenu") == nullptr; });
}

TEST_F(PageFeaturesTest, ContextMenuOffersOnlyWhatWorksForWhatIsUnderThePointer) {
  QWebEngineView* view = open_console();
  ASSERT_TRUE(view);
  // The rows for text fields expect the paste entry to be enabled, so the clipboard is given
  // something to paste first.
  QGuiApplication::clipboard()->setText("剪贴板里的字");

  struct Case {
    const char* name;
    const char* prepare;  // script run before the click
    const char* target;   // what the pointer is on
    std::vector<std::string> entries;
  };
  // The window is new, so back and forward are listed but off. Cut and copy depend on the
  // selection: the field with its text selected has both on, the emptied one has both off. The
  // link row offers neither history nor "select all".
  const Case cases[] = {
      {"plain page", "", "#path", {"后退 (off)", "前进 (off)", "重新加载", "-", "全选"}},
      {"link", "", "#second-page", {"在浏览器中打开链接", "复制链接地址"}},
      {"text field with its text selected",
       "var f = document.getElementById('text-field'); f.focus(); f.select();",
       "#text-field",
       {"剪切", "复制", "粘贴", "全选"}},
      {"empty text field",
       "var f = document.getElementById('text-field'); f.value = ''; f.focus();",
       "#text-field",
       {"剪切 (off)", "复制 (off)", "粘贴", "全选"}},
      {"selected page text",
       "var r = document.createRange(); r.selectNodeContents(document.querySelector('h1'));"
       "getSelection().removeAllRanges(); getSelection().addRange(r);",
       "h1",
       {"复制", "-", "全选"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_js(view, QString::fromUtf8(c.prepare));
    // The target is measured after the row's script has run, and measuring may scroll the page; a
    // point worked out once for all rows could miss.
    QMenu* menu = open_menu(view, centre_of(view, c.target));
    ASSERT_TRUE(menu) << "no menu opened";
    EXPECT_EQ(entries_of(*menu), c.entries);
    close_menu(view, menu);
    // A selection or a focused field left by one row would change the menu of the next: the
    // heading's selection, for one, would add a copy entry to it.
    run_js(view, "getSelection().removeAllRanges(); document.activeElement.blur(); 1");
  }
}

TEST_F(PageFeaturesTest, ContextMenuOfTheStatusPageCannotReloadIt) {
  QWebEngineView* view = open(Content::app_page(), "splash");
  ASSERT_TRUE(view);
  QMenu* menu = open_menu(view, QPoint(40, 40));
  ASSERT_TRUE(menu);
  // One entry is the whole menu: reload, back and forward are absent here and not merely disabled,
  // which entries_of() would show as " (off)".
  EXPECT_EQ(entries_of(*menu), (std::vector<std::string>{"全选"}));
  close_menu(view, menu);
}

TEST_F(PageFeaturesTest, ContextMenuEntriesDoWhatTheySay) {
  QWebEngineView* view = open_console();
  ASSERT_TRUE(view);
  // Triggers the entry whose text matches exactly. Triggering an action from code doesn't close
  // the menu that holds it, so both ways out close it by hand. False means that there was no menu
  // or no such entry.
  auto choose = [&](const std::string& target, const QString& text) {
    QMenu* menu = open_menu(view, centre_of(view, target));
    if (!menu) return false;
    for (QAction* action : menu->actions()) {
      if (action->text() == text) {
        action->trigger();
        close_menu(view, menu);
        return true;
      }
    }
    close_menu(view, menu);
    return false;
  };

  // Emptied first, so that an address left on the clipboard by something else can't pass for the
  // one copied here.
  QGuiApplication::clipboard()->clear();
  ASSERT_TRUE(choose("#second-page", "复制链接地址"));
  EXPECT_TRUE(spin_until([&] {
    return QGuiApplication::clipboard()->text().toStdString() == server.url("/second");
  })) << QGuiApplication::clipboard()->text().toStdString();

  // A user's click on the link, then back through the menu.
  click(view, centre_of(view, "#second-page"));
  ASSERT_TRUE(
      spin_until([&] { return run_js(view, "location.pathname").toString() == "/second"; }));
  // Back has somewhere to go only because the click above added /second to the history. The path
  // returning to "/" shows that the entry moved through that history.
  ASSERT_TRUE(choose("#path", "后退"));
  EXPECT_TRUE(spin_until([&] { return run_js(view, "location.pathname").toString() == "/"; }));

  // The field is emptied so that its value must equal the clipboard's text exactly; a paste next
  // to older text would fail the comparison.
  run_js(view, "var f = document.getElementById('text-field'); f.value = ''; f.focus(); 1");
  QGuiApplication::clipboard()->setText("粘贴进来");
  ASSERT_TRUE(choose("#text-field", "粘贴"));
  EXPECT_TRUE(spin_until([&] {
    return run_js(view, "document.getElementById('text-field').value").toString() == "粘贴进来";
  }));
}

// ------------------------------------------------------------ dialogs
//
// A dialog waits in a loop of its own, inside the test's: what a user does
// while it is open is done from a timer inside that loop.

// Runs `act` once, from whatever loop is running, as soon as `ready` holds.
void once(std::function<bool()> ready, std::function<void()> act) {
  // The timer has no parent and deletes itself once it has fired. If `ready` never holds it goes
  // on polling, so whatever the two functions capture has to stay valid that long; callers use
  // QPointers or shared flags where it might not.
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, ready, act] {
    if (!ready()) return;
    // Stopped before `act` runs, because `act` may turn an event loop of its own in which the
    // timer would fire again. Deletion is deferred because the running lambda, `act` included,
    // belongs to the timer's connection.
    timer->stop();
    timer->deleteLater();
    act();
  });
  timer->start();
}

// Gives null for a null view, for no dialog and for a hidden one, so a QPointer that has been
// cleared can be passed straight in.
QWidget* page_dialog(QWebEngineView* view) {
  auto* dialog = view ? view->findChild<QWidget*>("pageDialog") : nullptr;
  return dialog && dialog->isVisible() ? dialog : nullptr;
}

// A missing label gives an empty string, so the comparison with an expected text fails with a
// readable message where a null label would crash the test.
QString child_text(QWidget* dialog, const char* name) {
  if (auto* label = dialog->findChild<QLabel*>(name)) return label->text();
  return {};
}

// Runs `act` on the page's dialog once it is shown.
void on_dialog(QWebEngineView* view, std::function<void(QWidget*)> act) {
  // The view may be destroyed before the dialog comes up. The watched pointer then reads as null,
  // and the wait goes on without touching the view.
  QPointer<QWebEngineView> watched = view;
  once([watched] { return page_dialog(watched) != nullptr; },
       [watched, act] { act(page_dialog(watched)); });
}

TEST_F(PageFeaturesTest, ScriptDialogsAreAnsweredInTheWindow) {
  QWebEngineView* view = open_console();
  ASSERT_TRUE(view);
  const QString heading = QString::fromStdString(server.addr()) + " 显示";

  struct Case {
    const char* name;
    const char* call;  // its value becomes window.answer, as JSON
    const char* message;
    const char* typed;  // into a prompt's field, replacing its text
    Qt::Key key;
    const char* answer;
  };
  // The answers are JSON, so a prompt's text comes back in quotes while true, false and null
  // don't. In the last row "x" is typed and then Escape pressed: the result is null, so the typed
  // text is dropped and not returned.
  const Case cases[] = {
      {"alert", "alert('这是一条提示。')", "这是一条提示。", "", Qt::Key_Return, "undefined"},
      {"confirm accepted", "confirm('确定要继续吗？')", "确定要继续吗？", "", Qt::Key_Return,
       "true"},
      {"confirm refused", "confirm('确定要继续吗？')", "确定要继续吗？", "", Qt::Key_Escape,
       "false"},
      {"prompt with its value", "prompt('请输入名称：', 'Tarnwick')", "请输入名称：", "",
       Qt::Key_Return, "\"Tarnwick\""},
      {"prompt typed into", "prompt('请输入名称：', 'Tarnwick')", "请输入名称：", "灯塔 7",
       Qt::Key_Enter, "\"灯塔 7\""},
      {"prompt refused", "prompt('请输入名称：', 'Tarnwick')", "请输入名称：", "x", Qt::Key_Escape,
       "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool seen = false;
    on_dialog(view, [&](QWidget* dialog) {
      seen = true;
      EXPECT_EQ(child_text(dialog, "pageDialogHeading"), heading);
      EXPECT_EQ(child_text(dialog, "pageDialogMessage"), QString::fromUtf8(c.message));
      // Equal to the view's own rectangle means that the dialog sits at (0, 0) inside the view at
      // its full size.
      EXPECT_EQ(dialog->geometry(), view->rect()) << "the whole page is covered";
      // Typed text replaces the selected value, as an input method would put it in.
      if (*c.typed) {
        auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_TRUE(field) << "the prompt's field has no focus";
        // The default text must be selected as a whole, since insert() replaces only the
        // selection. With it, "Tarnwick" becomes "灯塔 7"; without it, the typed text would be added
        // to the old.
        EXPECT_EQ(field->selectedText(), field->text());
        field->insert(QString::fromUtf8(c.typed));
      }
      // The key goes to whatever has the focus and not to the dialog by name, so the row also
      // shows that the dialog took the keyboard.
      QTest::keyClick(QApplication::focusWidget(), c.key);
    });
    // The call is put off with setTimeout so that this script can return first; a dialog opened
    // directly would hold it up. JSON.stringify(undefined) gives no string, so alert's result is
    // spelled out as 'undefined'.
    run_js(view, QString("window.answer = 'waiting'; setTimeout(() => {"
                         "  const v = %1; window.answer = v === undefined ? 'undefined' :"
                         "  JSON.stringify(v); }, 0); 1")
                     .arg(QString::fromUtf8(c.call)));
    ASSERT_TRUE(spin_until([&] { return run_js(view, "window.answer").toString() != "waiting"; }));
    EXPECT_TRUE(seen);
    EXPECT_EQ(run_js(view, "window.answer").toString().toStdString(), c.answer);
    // No dialog may remain here, or the next row's on_dialog() would act on this one.
    EXPECT_EQ(page_dialog(view), nullptr);
  }
}

TEST_F(PageFeaturesTest, ADialogGoesWithThePageThatOpenedIt) {
  QWebEngineView* view = open_console();
  ASSERT_TRUE(view);

  // A new load.
  bool gone = false;
  on_dialog(view, [&](QWidget* dialog) {
    QPointer<QWidget> shown = dialog;
    ASSERT_TRUE(window->navigate(server.url("/second")));
    // This second wait starts inside the first one's action, so it runs in whichever loop is
    // turning at the time, the dialog's own included. The dialog may be hidden or destroyed, and
    // either counts as gone.
    once([shown] { return shown.isNull() || !shown->isVisible(); }, [&] { gone = true; });
  });
  run_js(view, "setTimeout(() => alert('还在吗？'), 0); 1");
  EXPECT_TRUE(spin_until([&] { return gone; }));
  EXPECT_TRUE(
      spin_until([&] { return run_js(view, "location.pathname").toString() == "/second"; }));
  EXPECT_EQ(page_dialog(view), nullptr);

  // A renderer that dies.
  gone = false;
  on_dialog(view, [&](QWidget* dialog) {
    QPointer<QWidget> shown = dialog;
    const qint64 renderer = view->page()->renderProcessPid();
    // Zero would make kill() signal the test's whole process group, so a renderer without a
    // process id has to stop the test before the next line.
    ASSERT_GT(renderer, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(renderer), SIGKILL), 0);
    once([shown] { return shown.isNull() || !shown->isVisible(); }, [&] { gone = true; });
  });
  run_js(view, "setTimeout(() => alert('还在吗？'), 0); 1");
  EXPECT_TRUE(spin_until([&] { return gone; }));
  EXPECT_TRUE(spin_until([&] { return page_dialog(view) == nullptr; }));
}

TEST_F(PageFeaturesTest, AWindowClosesUnderAPageThatOpensAlertsInALoop) {
  QWebEngineView* view = open_console();
  ASSERT_TRUE(view);
  QPointer<QWebEngineView> watched = view;
  // A few answered, as an annoyed user would; then the window is closed.
  // The next alert is open before any timer can run again.
  auto answered = std::make_shared<int>(0);
  // The function calls itself again through once(), which is why it is a named std::function
  // captured by reference. Calls one to three press Return; the fourth finds the count at 4 and
  // closes the window, leaving its alert unanswered.
  std::function<void(QWidget*)> answer = [&](QWidget* dialog) {
    if (++*answered < 4) {
      QPointer<QWidget> answered_one = dialog;
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
      // Waits for the old dialog to be destroyed and for another to be visible. With the second
      // condition alone, the dialog just answered could be taken for the next one and counted
      // twice.
      once([watched, answered_one] { return answered_one.isNull() && page_dialog(watched); },
           [&, watched] { answer(page_dialog(watched)); });
      return;
    }
    EXPECT_TRUE(window->request_close());
  };
  on_dialog(view, answer);
  // The loop has no end, so the page's script never returns to its event loop, and the closing
  // can't count on any further script running in it.
  run_js(view, "setTimeout(() => { for (let i = 0; ; ++i) alert('第 ' + i + ' 次'); }, 0); 1");
  EXPECT_TRUE(spin_until([&] { return watched.isNull(); }, 15000)) << "the window is still there";
  EXPECT_EQ(*answered, 4);
  // The test still holds `window`, so this shows that the shell has dropped the label, whoever
  // else keeps the object.
  EXPECT_EQ(shell->window("main"), nullptr);
}

TEST_F(PageFeaturesTest, LeavingAPageWithUnsavedChangesIsAskedInChinese) {
  QWebEngineView* view = open_console();
  ASSERT_TRUE(view);
  // `window.stay` lives only as long as this document: a reload or a navigation brings a new
  // window object without it. Reading "here" later therefore proves that the same page is still
  // loaded.
  run_js(view,
         "window.stay = 'here'; addEventListener('beforeunload', e => { e.preventDefault();"
         " e.returnValue = ''; }); 1");
  click(view, centre_of(view, "#text-field"));  // the page only asks after a user's gesture
  // Input reaches the renderer in its own time, so the click is given a moment to be counted as
  // the user's gesture.
  spin_for(200);
  // A reload the user asks for is asked as one, as browsers do; leaving
  // otherwise (the page's own navigation here) as leaving.
  struct Case {
    const char* name;
    std::function<void()> leave;
    const char* question;
  };
  // Both rows run on one page. Escape refuses the first, so the document and its beforeunload
  // listener are still there for the second.
  const Case cases[] = {
      {"F5", [&] { QTest::keyClick(view->focusProxy(), Qt::Key_F5); },
       "重新加载此网站？您所做的更改可能不会保存。"},
      {"a navigation", [&] { run_js(view, "location.href = '/second'; 1"); },
       "要离开此页吗？您所做的更改可能不会保存。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool seen = false;
    on_dialog(view, [&](QWidget* dialog) {
      seen = true;
      EXPECT_EQ(child_text(dialog, "pageDialogMessage"), c.question);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    c.leave();
    EXPECT_TRUE(spin_until([&] { return seen; }, 10000));
    // Staying put gives no signal to wait for. The pause lets a navigation that went ahead in
    // spite of Escape take effect, so that the check below would notice it.
    spin_for(300);
    EXPECT_EQ(run_js(view, "window.stay").toString(), "here") << "the page was left";
  }
}

// ------------------------------------------------------------ sign-in

QWidget* sign_in_card(QWebEngineView* view) {
  auto* card = view ? view->findChild<QWidget*>("pageSignIn") : nullptr;
  return card && card->isVisible() ? card : nullptr;
}

// Answers every sign-in the view shows with `act`, counting them, until the
// returned flag is set.
std::shared_ptr<bool> on_each_sign_in(QWebEngineView* view, std::function<void(QWidget*)> act,
                                      std::shared_ptr<int> shown) {
  auto stop = std::make_shared<bool>(false);
  QPointer<QWebEngineView> watched = view;
  auto* timer = new QTimer;
  timer->setInterval(10);
  // Holds the last card acted on, so that the ticks which come while it is still open don't answer
  // it again. As a QPointer it clears when that card is destroyed, so a later card at the same
  // address still counts as new.
  auto answered = std::make_shared<QPointer<QWidget>>();
  QObject::connect(timer, &QTimer::timeout, [=] {
    // Either end stops the timer: the flag, or the view's destruction. Setting the flag before the
    // variables captured in `act` go out of scope is up to the caller.
    if (*stop || !watched) {
      timer->stop();
      timer->deleteLater();
      return;
    }
    QWidget* card = sign_in_card(watched);
    if (!card || card == answered->data()) return;
    *answered = card;
    // Counted before `act` runs, so the first card sees 1. The check for the "wrong password" line
    // depends on this order.
    ++*shown;
    act(card);
  });
  timer->start();
  return stop;
}

void type_into_focus(const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); }

TEST_F(PageFeaturesTest, ASignInIsAskedOverThePageAndAnsweredToTheServer) {
  QWebEngineView* view = open_console();
  ASSERT_TRUE(view);
  const QString heading = QString::fromStdString(server.addr()) + " 要求登录";
  // Empty until the document is complete and has the marker element, so the waits don't act on a
  // page that is still being built.
  auto page_kind = [&] {
    return run_js(view,
                  "document.readyState === 'complete' && document.getElementById('page-kind')"
                  " ? document.getElementById('page-kind').textContent : ''")
        .toString()
        .toStdString();
  };
  struct Case {
    const char* name;
    const char* path;
    const char* user;      // typed, then Tab
    const char* password;  // typed, then `key`
    Qt::Key key;
    int dialogs;  // shown in a row
    const char* page;
  };
  // The count of cards includes the first question. A wrong password is asked for three times, and
  // after the third refusal the server's own "unauthorized" page shows with no fourth card; Escape
  // on the first card leads to the same page at once.
  const Case cases[] = {
      // Before the right answer, which the engine would then send unasked.
      {"cancelled with Esc", "/protected", "demo", "", Qt::Key_Escape, 1, "unauthorized"},
      {"wrong password three times", "/protected", "demo", "wrong", Qt::Key_Return, 3,
       "unauthorized"},
      {"Digest, never accepted", "/digest-protected", "demo", "tarnwick-demo", Qt::Key_Enter, 3,
       "unauthorized"},
      {"right credentials, Enter", "/protected", "demo", "tarnwick-demo", Qt::Key_Return, 1,
       "protected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shown = std::make_shared<int>(0);
    auto stop = on_each_sign_in(
        view,
        [&](QWidget* card) {
          auto* label = card->findChild<QLabel*>("pageSignInHeading");
          EXPECT_EQ(label ? label->text() : QString(), heading);
          // The realm, as the server's own words.
          auto* realm = card->findChild<QLabel*>("pageSignInRealm");
          EXPECT_TRUE(realm && realm->text().startsWith("服务器的说明：“Tarnwick "))
              << "the realm is not shown";
          // Each question after the first follows credentials the server refused.
          auto* failed = card->findChild<QLabel*>("pageSignInFailed");
          // With the count at 1 the line must be absent; at 2 and 3 it must be there.
          EXPECT_EQ(failed != nullptr, *shown > 1);
          if (failed) {
            EXPECT_EQ(failed->text(), "用户名或密码不正确");
          }
          EXPECT_EQ(card->geometry(), view->rect()) << "the whole page is covered";
          auto* user = card->findChild<QLineEdit*>("pageSignInUser");
          auto* password = card->findChild<QLineEdit*>("pageSignInPassword");
          ASSERT_TRUE(user && password);
          EXPECT_EQ(QApplication::focusWidget(), user) << "the user name has no focus";
          EXPECT_TRUE(user->text().isEmpty()) << "a retry shows what was typed before";
          EXPECT_EQ(password->echoMode(), QLineEdit::Password);
          type_into_focus(QString::fromUtf8(c.user));
          QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
          EXPECT_EQ(QApplication::focusWidget(), password) << "Tab did not reach the password";
          type_into_focus(QString::fromUtf8(c.password));
          // Typing has moved the focus to the password field by now, so the key, Escape in the
          // first row included, is handled from there.
          QTest::keyClick(QApplication::focusWidget(), c.key);
        },
        shown);
    ASSERT_TRUE(window->navigate(server.url(c.path)));
    EXPECT_TRUE(spin_until([&] { return page_kind() == c.page; }, 20000)) << page_kind();
    spin_for(500);  // a fourth request would be asked by now
    *stop = true;
    EXPECT_EQ(*shown, c.dialogs);
    EXPECT_EQ(sign_in_card(view), nullptr);
  }

  // The engine keeps what was accepted for the rest of the session.
  auto shown = std::make_shared<int>(0);
  // Should a card come up after all, Escape keeps the engine from waiting on it, and both the
  // page's kind and the count of 0 then report the failure.
  auto stop = on_each_sign_in(
      view, [](QWidget*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }, shown);
  ASSERT_TRUE(window->navigate(server.url("/protected")));
  EXPECT_TRUE(spin_until([&] { return page_kind() == "protected"; }, 20000)) << page_kind();
  *stop = true;
  EXPECT_EQ(*shown, 0);
}

TEST(SignInRealm, IsShownAsTheServersWordsOnOneSafeLine) {
  using tarnwick::qt_shell::shown_realm;
  const QString rlo = QString(QChar(0x202E));
  struct Case {
    const char* name;
    QString realm;
    QString shown;
  };
  // Spaces, tabs and line breaks in a row become one space and the ends are trimmed, while other
  // controls and direction marks are dropped. So "\n\t first\r\n\tsecond" gives "first second",
  // and the escape character goes but its printable "[31m" stays. When nothing is left, the result
  // is empty, without the introduction or quotes.
  const Case cases[] = {
      {"plain", "Tarnwick demo area", "服务器的说明：“Tarnwick demo area”"},
      {"empty", "", ""},
      {"only controls and marks", QString("\x01\x7f") + rlo + QChar(0x200F), ""},
      // A realm made to read as the shell's own text, or backwards.
      {"direction override", rlo + "nikcab" + QChar(0x202C) + " area",
       "服务器的说明：“nikcab area”"},
      {"isolates and marks",
       QString(QChar(0x2067)) + "x" + QChar(0x2069) + QChar(0x200E) + QChar(0x061C) + "y",
       "服务器的说明：“xy”"},
      {"lines and tabs", "\n\t first\r\n\tsecond \u2028third\x1b[31m ",
       "服务器的说明：“first second third[31m”"},
      {"characters beyond the BMP", QString::fromUtf8("区域 😀"),
       QString::fromUtf8("服务器的说明：“区域 😀”")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown_realm(c.realm).toStdString(), c.shown.toStdString());
  }

  // 10,000 characters: a sentence's length, cut where a character ends.
  const QString emoji = QString::fromUtf8("😀");
  const QString shown = shown_realm(emoji.repeated(10000));
  EXPECT_TRUE(shown.endsWith(QString::fromUtf8("…”")));
  // The emoji takes two UTF-16 units, so the string is counted in whole code points: 100 of the
  // 10,000 are kept, then come the ellipsis and the closing quote.
  EXPECT_EQ(shown.toUcs4().count(0x1F600), 100);
  EXPECT_FALSE(shown.contains(QChar(0xFFFD)));
}

TEST_F(PageFeaturesTest, ASignInGoesWithThePageAndItsWindow) {
  QWebEngineView* view = open_console();
  ASSERT_TRUE(view);
  QPointer<QWebEngineView> watched = view;
  // Each time: the page asks for a sign-in, then `act` takes it away. The
  // engine's own tasks wait while it is open: what ends it comes from the
  // shell, the user or the renderer's end. The shell's navigation asks: one
  // from the page would not replace a reload still under way.
  auto dismissed_by = [&](std::function<void()> act) {
    auto gone = std::make_shared<bool>(false);  // the timers may outlive a failed wait
    once([watched] { return sign_in_card(watched) != nullptr; },
         [watched, act, gone] {
           // The card is remembered before `act` runs, since `act` may destroy it and a lookup
           // afterwards would find nothing to watch.
           QPointer<QWidget> shown = sign_in_card(watched);
           act();
           once([shown] { return shown.isNull() || !shown->isVisible(); },
                [gone] { *gone = true; });
         });
    if (!window->navigate(server.url("/digest-protected"))) return false;
    return spin_until([gone] { return *gone; }, 15000);
  };
  auto shows = [&](const char* path) {
    return spin_until(
        [&] { return run_js(view, "location.pathname").toString() == QLatin1String(path); }, 15000);
  };

  EXPECT_TRUE(dismissed_by([&] { ASSERT_TRUE(window->navigate(server.url("/second"))); }))
      << "a new address left the sign-in";
  EXPECT_TRUE(shows("/second"));
  // F5 is sent to the focused widget, which is not necessarily the page, so it has to work while
  // the card holds the keyboard.
  EXPECT_TRUE(dismissed_by([] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5); }))
      << "F5 left the sign-in";
  EXPECT_TRUE(dismissed_by([&] {
    const qint64 renderer = view->page()->renderProcessPid();
    ASSERT_GT(renderer, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(renderer), SIGKILL), 0);
  })) << "the renderer's end left the sign-in";
  EXPECT_EQ(sign_in_card(view), nullptr);

  // The window closes with its sign-in open (a plain window has no crash
  // recovery: a new page first, before the page is asked anything).
  bool loaded = false;
  // Only a load that succeeded sets the flag, so the wait below can't end on a failed one. The
  // connection is cut again before the protected page is opened.
  auto loads =
      QObject::connect(view->page(), &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
  ASSERT_TRUE(window->navigate(server.url("/")));
  ASSERT_TRUE(spin_until([&] { return loaded; }, 15000));
  QObject::disconnect(loads);
  // Armed before the navigation that brings up the card, so that the closing runs from inside
  // whatever loop the card waits in.
  once([watched] { return sign_in_card(watched) != nullptr; },
       [&] { EXPECT_TRUE(window->request_close()); });
  ASSERT_TRUE(window->navigate(server.url("/digest-protected")));
  EXPECT_TRUE(spin_until([&] { return watched.isNull(); }, 15000)) << "the window is still there";
  EXPECT_EQ(shell->window("main"), nullptr);
}

// ------------------------------------------------------------ file choice

QFileDialog* file_dialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
      return dialog;
  }
  return nullptr;
}

TEST_F(PageFeaturesTest, FileChooserAnswersTheFileInputAndLeavesWithTheWindow) {
  QWebEngineView* view = open_console();
  ASSERT_TRUE(view);
  QPointer<QWebEngineView> watched = view;
  testing::TempDir dir;
  const auto file = dir.path() / "报告.csv";
  // The stream is a temporary, so the file is written and closed by the end of this statement,
  // before the chooser is opened on it.
  std::ofstream(file) << "a,b\n";
  auto overlay_shown = [watched] {
    auto* overlay = watched ? watched->findChild<QWidget*>("pageOverlay") : nullptr;
    return overlay && overlay->isVisible();
  };
  // Opens the chooser by a click on the input and runs `act` on it.
  auto choose = [&](std::function<void(QFileDialog*)> act) {
    once([] { return file_dialog() != nullptr; }, [act] { act(file_dialog()); });
    click(view, centre_of(view, "#file-input"));
  };
  auto file_result = [&] {
    return run_js(view, "document.getElementById('file-result').textContent").toString();
  };

  bool chosen = false;
  choose([&](QFileDialog* dialog) {
    chosen = true;
    EXPECT_EQ(dialog->windowTitle(), "选择文件");
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_TRUE(overlay_shown()) << "the page is not covered while the chooser is open";
    dialog->selectFile(QString::fromStdString(file.string()));
    // The cast is needed because accept() is protected in QFileDialog but public in QDialog. The
    // call is virtual, so the file dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();  // what its own button does
  });
  EXPECT_TRUE(spin_until([&] { return file_result() == "报告.csv"; }))
      << file_result().toStdString();
  EXPECT_TRUE(chosen);
  EXPECT_FALSE(overlay_shown());

  bool refused = false;
  choose([&](QFileDialog* dialog) {
    dialog->reject();
    refused = true;
  });
  // All three are awaited: the action has run, the chooser is gone and the page is uncovered
  // again.
  EXPECT_TRUE(spin_until([&] { return refused && file_dialog() == nullptr && !overlay_shown(); }));
  // The input still held 报告.csv from the first choice, so a count of 0 shows that cancelling
  // clears it and doesn't just leave it unchanged.
  EXPECT_EQ(run_js(view, "document.getElementById('file-input').files.length").toInt(), 0)
      << "a cancelled choice leaves nothing chosen, as in browsers";

  // Closing the window while choosing closes both.
  choose([&](QFileDialog*) { EXPECT_TRUE(window->request_close()); });
  EXPECT_TRUE(spin_until([&] { return watched.isNull() && file_dialog() == nullptr; }, 10000));
}

// Whether `text` holds a Chinese character.
bool has_chinese(const QString& text) {
  // Covers the block of unified Chinese characters. Full-width punctuation lies outside it, so
  // "文件名：" passes by its characters and a text of punctuation alone, or an empty one, fails.
  return std::any_of(text.begin(), text.end(),
                     [](QChar c) { return c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff; });
}

TEST_F(PageFeaturesTest, TheFileChooserSpeaksChineseAndStartsInTheUsersFolders) {
  QWebEngineView* view = open_console();
  ASSERT_TRUE(view);
  testing::TempDir home;
  const auto chosen_dir = home.path() / "报告";
  std::filesystem::create_directories(chosen_dir);
  std::ofstream(chosen_dir / "一月.csv") << "a,b\n";
  const char* old_home = std::getenv("HOME");
  // Copied into a string because the pointer from getenv() may no longer be valid once setenv()
  // has changed the variable.
  const std::string kept_home = old_home ? old_home : "";
  ::setenv("HOME", home.path().c_str(), 1);
  // Resolves symbolic links, which a temporary folder's path can contain, so that two spellings of
  // one folder compare equal. A path that doesn't exist gives an empty string.
  auto canonical = [](const QString& path) { return QFileInfo(path).canonicalFilePath(); };
  auto choose = [&](std::function<void(QFileDialog*)> act) {
    bool done = false;
    once([] { return file_dialog() != nullptr; },
         [&, act] {
           act(file_dialog());
           done = true;
         });
    click(view, centre_of(view, "#file-input"));
    // Returns only when the action has finished and the chooser has left, so the second choice
    // can't find the first one's dialog.
    return spin_until([&] { return done && file_dialog() == nullptr; }, 15000);
  };

  EXPECT_TRUE(choose([&](QFileDialog* dialog) {
    EXPECT_EQ(canonical(dialog->directory().absolutePath()),
              canonical(QString::fromStdString(home.path().string())))
        << "not in the home folder: " << dialog->directory().absolutePath().toStdString();
    // Qt's own texts, which only its translations make Chinese.
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    ASSERT_TRUE(buttons);
    ASSERT_FALSE(buttons->buttons().isEmpty());
    for (QAbstractButton* button : buttons->buttons())
      EXPECT_TRUE(has_chinese(button->text())) << button->text().toStdString();
    // These are the object names that Qt's own file dialog gives its labels, so the test needs
    // that dialog and not a native one of the platform.
    for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
      auto* label = dialog->findChild<QLabel*>(name);
      ASSERT_TRUE(label) << name;
      EXPECT_TRUE(has_chinese(label->text())) << name << ": " << label->text().toStdString();
    }
    // A text field's own menu.
    auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_TRUE(field);
    // The caller owns the menu that this call makes, hence the unique_ptr. It is read without
    // being shown.
    std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
    for (QAction* action : menu->actions()) {
      if (action->isSeparator()) continue;
      EXPECT_TRUE(has_chinese(action->text())) << action->text().toStdString();
    }
    dialog->selectFile(QString::fromStdString((chosen_dir / "一月.csv").string()));
    static_cast<QDialog*>(dialog)->accept();
  }));
  // The next choice starts where the last one was made.
  EXPECT_TRUE(choose([&](QFileDialog* dialog) {
    // HOME still points at the temporary home folder, so this subfolder can only come from the
    // choice made before.
    EXPECT_EQ(canonical(dialog->directory().absolutePath()),
              canonical(QString::fromStdString(chosen_dir.string())));
    dialog->reject();
  }));
  ::setenv("HOME", kept_home.c_str(), 1);
}

TEST_F(PageFeaturesTest, TheEnginesOwnPagesSpeakChinese) {
  QWebEngineView* view = open_console();
  ASSERT_TRUE(view);
  EXPECT_EQ(run_js(view, "navigator.language").toString(), "zh-CN");
  // The engine's error page for an address that answers nothing.
  const int closed = testing::free_port();
  ASSERT_TRUE(window->navigate("http://127.0.0.1:" + std::to_string(closed) + "/"));
  QString text;
  EXPECT_TRUE(spin_until(
      [&] {
        text = run_js(view, "document.body ? document.body.innerText : ''").toString();
        // The old page can still be the one read for a moment, so the wait is for a text that
        // names the address asked for.
        return text.contains("127.0.0.1");
      },
      15000));
  EXPECT_TRUE(has_chinese(text)) << text.toStdString();
}

// ------------------------------------------------------------ find bar

TEST_F(PageFeaturesTest, FindBarIsBuiltOnFirstUseCountsMatchesAndGoesOnEscape) {
  QWebEngineView* view = open_console();
  ASSERT_TRUE(view);
  auto bar = [&]() -> QWidget* {
    auto* found = view->findChild<QWidget*>("findBar");
    return found && found->isVisible() ? found : nullptr;
  };
  // The placeholder matches none of the expected counts, so a missing label keeps the waits going
  // and shows up by name in their failure messages.
  auto count = [&] {
    auto* label = view->findChild<QLabel*>("findCount");
    return label ? label->text().toStdString() : std::string("(none)");
  };
  EXPECT_EQ(view->findChild<QWidget*>("findBar"), nullptr) << "built before it was asked for";

  QTest::keyClick(view->focusProxy(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(spin_until([&] { return bar() != nullptr; }));
  ASSERT_TRUE(QApplication::focusWidget());
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "findField");
  EXPECT_LE(bar()->geometry().right(), view->width()) << "the bar lies inside the page";

  QTest::keyClicks(QApplication::focusWidget(), "lighthouse");
  // The page holds the word twice, and the search starts at the first. Return then moves on to 2/2
  // and Shift+Return back to 1/2.
  EXPECT_TRUE(spin_until([&] { return count() == "1/2"; })) << count();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(spin_until([&] { return count() == "2/2"; })) << count();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_TRUE(spin_until([&] { return count() == "1/2"; })) << count();
  QTest::keyClicks(QApplication::focusWidget(), "-nowhere");
  EXPECT_TRUE(spin_until([&] { return count() == "无结果"; })) << count();
  // "-nowhere" has eight characters, so eight backspaces leave exactly "lighthouse" and the two
  // matches must come back.
  for (int i = 0; i < 8; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
  EXPECT_TRUE(spin_until([&] { return count() == "1/2"; })) << count();

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  // Checks that the bar is no longer a child of the view; a bar that was only hidden would still
  // be found.
  EXPECT_TRUE(spin_until([&] { return view->findChild<QWidget*>("findBar") == nullptr; }))
      << "the closed bar is kept";
  EXPECT_EQ(run_js(view, "getSelection().toString()").toString(), "lighthouse");
  // The selection is anchored in a text node, so the id is read from the element around it. It is
  // the first match, the one the count stood at when the bar closed.
  EXPECT_EQ(run_js(view, "getSelection().anchorNode.parentElement.id").toString(), "find-first");

  // Reopened, it offers the last search again.
  QTest::keyClick(view->focusProxy(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(spin_until([&] { return bar() != nullptr; }));
  auto* field = bar()->findChild<QLineEdit*>("findField");
  ASSERT_TRUE(field);
  EXPECT_EQ(field->text(), "lighthouse");
  // The offered text is selected as a whole, so typing starts a new search without clearing the
  // field first.
  EXPECT_EQ(field->selectedText(), "lighthouse");
}

// A page's dialog takes the view whole: an open find bar goes first, so the
// bar neither covers the dialog's layer nor takes its keys.
TEST_F(PageFeaturesTest, APageDialogClosesTheFindBar) {
  QWebEngineView* view = open_console();
  ASSERT_TRUE(view);
  QTest::keyClick(view->focusProxy(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(spin_until([&] {
    auto* bar = view->findChild<QWidget*>("findBar");
    return bar && bar->isVisible();
  }));
  bool bar_gone = false;
  on_dialog(view, [&](QWidget* dialog) {
    // The bar is looked up again inside the dialog's action because it may have been destroyed
    // since it was opened; absent and hidden both count as gone.
    auto* bar = view->findChild<QWidget*>("findBar");
    bar_gone = !bar || !bar->isVisible();
    QTest::keyClick(dialog, Qt::Key_Return);
  });
  run_js(view, "setTimeout(() => alert('查找时的提示'), 0); 1");
  EXPECT_TRUE(spin_until([&] { return bar_gone; })) << "the find bar stayed over the dialog";
}

// ------------------------------------------------------------ zoom

TEST_F(PageFeaturesTest, ConsoleZoomIsKeptForTheNextConsoleWindow) {
  QWebEngineView* view = open_console();
  ASSERT_TRUE(view);
  QTest::keyClick(view->focusProxy(), Qt::Key_Equal, Qt::ControlModifier);
  QTest::keyClick(view->focusProxy(), Qt::Key_Equal, Qt::ControlModifier);
  // Two steps up from 1.0: first 1.1, then 1.25.
  ASSERT_TRUE(spin_until([&] { return qFuzzyCompare(view->zoomFactor(), 1.25); }))
      << view->zoomFactor();

  QPointer<QWebEngineView> first = view;
  ASSERT_TRUE(window->request_close());
  // The first view must be gone before the next window opens, so the zoom found there was kept
  // outside the view.
  ASSERT_TRUE(spin_until([&] { return first.isNull(); }));
  view = open_console("/again");
  ASSERT_TRUE(view);
  EXPECT_TRUE(spin_until([&] { return qFuzzyCompare(view->zoomFactor(), 1.25); }))
      << view->zoomFactor();
  // The page's ratio is the screen's scale times the zoom, so 1.25 is expected on a screen with a
  // scale of 1.
  EXPECT_TRUE(spin_until([&] {
    return std::abs(run_js(view, "devicePixelRatio").toDouble() - 1.25) < 0.01;
  })) << "the page does not see the zoom";

  QTest::keyClick(view->focusProxy(), Qt::Key_0, Qt::ControlModifier);
  EXPECT_TRUE(spin_until([&] { return qFuzzyCompare(view->zoomFactor(), 1.0); }));

  // The status page keeps the engine's default.
  QWebEngineView* status = open(Content::app_page(), "splash");
  ASSERT_TRUE(status);
  QTest::keyClick(status->focusProxy(), Qt::Key_Equal, Qt::ControlModifier);
  // Nothing is expected to happen, so there is no condition to wait for; the pause gives a wrong
  // zoom step the time to show.
  spin_for(200);
  EXPECT_EQ(status->zoomFactor(), 1.0);
}

// A page that keeps Ctrl+0 for itself (a canvas that zooms) leaves the menu
// as the way back to 100 %.
TEST_F(PageFeaturesTest, AZoomedPageIsBroughtBackToActualSizeFromItsMenu) {
  QWebEngineView* view = open_console();
  ASSERT_TRUE(view);
  QTest::keyClick(view->focusProxy(), Qt::Key_Equal, Qt::ControlModifier);
  ASSERT_TRUE(spin_until([&] { return qFuzzyCompare(view->zoomFactor(), 1.1); }));

  // Whatever is under the pointer.
  for (const char* target : {"#text-field", "#second-page", "#path"}) {
    SCOPED_TRACE(target);
    QMenu* menu = open_menu(view, centre_of(view, target));
    ASSERT_TRUE(menu);
    const auto entries = entries_of(*menu);
    // Taking the last two entries needs at least two. This check has to stop the test before end()
    // - 2 could point in front of the list.
    ASSERT_GE(entries.size(), 2u);
    // The separator and the entry for the actual size close the menu whatever was clicked, the
    // link's short menu included.
    EXPECT_EQ(std::vector<std::string>(entries.end() - 2, entries.end()),
              (std::vector<std::string>{"-", "实际大小"}));
    close_menu(view, menu);
  }
  QMenu* menu = open_menu(view, centre_of(view, "#path"));
  ASSERT_TRUE(menu);
  QAction* actual = menu->actions().last();
  ASSERT_EQ(actual->text(), "实际大小");
  actual->trigger();
  close_menu(view, menu);
  EXPECT_TRUE(spin_until([&] { return qFuzzyCompare(view->zoomFactor(), 1.0); }))
      << view->zoomFactor();

  // At 100 % there is nothing to bring back.
  menu = open_menu(view, centre_of(view, "#path"));
  ASSERT_TRUE(menu);
  EXPECT_EQ(entries_of(*menu),
            (std::vector<std::string>{"后退 (off)", "前进 (off)", "重新加载", "-", "全选"}));
  close_menu(view, menu);
}

TEST(ZoomSteps, StayWithinTheEngineLimits) {
  struct Case {
    double current;
    int direction;
    double next;
  };
  // A value between two steps goes to the next one in its direction: 1.05 gives 1.1 upwards and
  // 1.0 downwards. Values beyond the ends are brought back even against the direction, so 9.0
  // upwards gives 5.0. Direction 0 means 1.0. A factor a hair below a step counts as that step, so
  // 1.0999999 goes on to 1.25 and not to 1.1.
  const Case cases[] = {
      {1.0, +1, 1.1},  {1.0, -1, 0.9}, {1.1, -1, 1.0},        {1.05, +1, 1.1},  {1.05, -1, 1.0},
      {4.0, +1, 5.0},  {5.0, +1, 5.0}, {9.0, +1, 5.0},        {0.33, -1, 0.25}, {0.25, -1, 0.25},
      {0.1, -1, 0.25}, {2.5, 0, 1.0},  {1.0999999, +1, 1.25},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(tarnwick::qt_shell::next_zoom(c.current, c.direction), c.next)
        << c.current << " " << c.direction;
  }
  // NaN compares false with every step, so it has a defined result of its own: the normal size.
  EXPECT_DOUBLE_EQ(tarnwick::qt_shell::next_zoom(std::nan(""), +1), 1.0);
}

}  // namespace
}  // namespace tarnwick::qt_test
