// The shell speaks Chinese, and so do Qt's own texts (the file dialog, a text
// field's menu, standard buttons) and the web engine's (a file input's label,
// its error pages, the language pages are asked for in). Main thread only.
#pragma once

namespace tarnwick::qt_shell {

// Before the QApplication exists: Chinese as the process's default locale.
void prefer_chinese();

// The web engine's own language, as one of its arguments (after
// "--webEngineArgs"): the default locale alone would give it a bare "zh",
// which pages would see as the language of the user's choice.
inline constexpr char kEngineLanguageArgument[] = "--lang=zh-CN";

// What the console's requests say they read (Accept-Language), as
// navigator.languages then does: the shell's language first, then English.
// The engine sends none unless told.
inline constexpr char kAcceptLanguage[] = "zh-CN,zh;q=0.9,en;q=0.8";

// Once the QApplication exists: Qt's Chinese translations, from Qt's own
// translations folder or from the shell's resources (where a macOS bundle
// carries them). Missing ones leave Qt's English in place, with a line on
// standard error.
void install_qt_translations();

}  // namespace tarnwick::qt_shell
