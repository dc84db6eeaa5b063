/*
 * Builds one HTML section for trying out window features by hand or from a test: dialogs, a file
 * picker, permissions, sign-in links, shortcut keys and text search. The markup and its script are
 * one template, and the long text is built first and filled in at its end. Handlers write their
 * outcome into elements with fixed ids, where it can be read back.
 */
#include "page_tools.h"

#include "page_template.h"

namespace fake_tarnwick {
namespace {

// Two marked matches of one word among many lines, so a search has a first
// and a second hit and the page has something to scroll.
std::string long_text() {
  constexpr std::string_view kLine =
      "<p>第 {{n}} 段：控制台里的长文本，用来试一试页面查找。Tarnwick keeps its logs, its settings "
      "and its users in one data root.{{match}}</p>";
  std::string lines;
  for (int i = 1; i <= 40; ++i) {
    // The leading space keeps the word apart from the sentence before it; the ids tell the hits in
    // paragraphs 12 and 31 apart.
    const char* match = i == 12   ? R"html( <span id="find-first">lighthouse</span>)html"
                        : i == 31 ? R"html( <span id="find-second">lighthouse</span>)html"
                                  : "";
    // "match" is passed even when empty, because fill ends the process on a name without a value.
    lines += fill(kLine, {{"n", std::to_string(i)}, {"match", match}});
  }
  return fill(R"html(<div id="long-text">{{lines}}</div>)html", {{"lines", lines}});
}

}  // namespace

std::string page_tools_block() {
  // The raw string needs its html delimiter, since handlers such as the alert button's contain a
  // parenthesis followed by a quote, which would end a plain one. The key handler compares exact
  // names: Ctrl with "f" gives "Ctrl+f" and is kept from the window, while Ctrl+Shift with "F"
  // gives "Ctrl+F" and passes through. The two permission answers arrive independently, so each
  // has its own data attribute; only the notification answer is also shown as text.
  return fill(R"html(<section id="page-tools"><h2>窗口功能</h2>
<p><a id="second-page" href="/second">同一服务的第二页</a></p>
<p><label>文本框 <input id="text-field" value="Tarnwick 控制台" size="30"></label></p>
<p><button id="alert-button" onclick="alert('这是一条提示。')">提示</button>
<button id="confirm-button" onclick="document.getElementById('confirm-result').textContent =
  confirm('确定要继续吗？') ? '已确定' : '已取消'">确认</button>
<span id="confirm-result"></span>
<button id="prompt-button" onclick="var v = prompt('请输入名称：', 'Tarnwick');
  document.getElementById('prompt-result').textContent = v === null ? '已取消' : v">输入</button>
<span id="prompt-result"></span></p>
<p><label>选择文件 <input id="file-input" type="file" onchange="document.getElementById(
  'file-result').textContent = Array.from(this.files).map(f => f.name).join(', ')"></label>
<span id="file-result"></span></p>
<p><button id="permission-button" onclick="requestPermissions()">请求通知和位置权限</button>
<span id="permission-result"></span></p>
<p><a id="protected-link" href="/protected">需要登录的页面（HTTP Basic）</a>
<a id="digest-link" href="/digest-protected">总是拒绝的登录（HTTP Digest）</a></p>
<p><label>自带快捷键的编辑器（Alt+←、Ctrl+F、F5）
<textarea id="key-editor" rows="2" cols="40"></textarea></label>
<span id="key-log"></span></p>
<script>
// The editor's own keys, as a code editor takes them: the page's, not the window's.
document.getElementById('key-editor').addEventListener('keydown', function (e) {
  var name = (e.ctrlKey ? 'Ctrl+' : '') + (e.altKey ? 'Alt+' : '') + e.key;
  if (['Alt+ArrowLeft', 'Ctrl+f', 'F5'].indexOf(name) < 0) return;
  e.preventDefault();
  var log = document.getElementById('key-log');
  log.textContent = (log.textContent ? log.textContent + ' ' : '') + name;
});
function requestPermissions() {
  var out = document.getElementById('permission-result');
  Notification.requestPermission().then(function (answer) {
    out.dataset.notifications = answer;
    out.textContent = '通知：' + answer;
  });
  navigator.geolocation.getCurrentPosition(function () {
    out.dataset.location = 'granted';
  }, function (error) {
    out.dataset.location = error.code === error.PERMISSION_DENIED ? 'denied' : 'error';
  });
}
</script>
{{long_text}}</section>)html",
              {{"long_text", long_text()}});
}

}  // namespace fake_tarnwick
