#include "qt_shell/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTranslator>
#include <cstdio>

#include "platform/paths.h"

namespace tarnwick::qt_shell {
namespace {

// qtbase: standard buttons, dialogs and widgets; qtwebengine: the engine's own widgets.
constexpr const char* kCatalogues[] = {"qtbase", "qtwebengine"};

QStringList translation_dirs() {
  QStringList dirs{QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
  if (auto exe = platform::executable_path()) {
    if (auto resources = platform::app_resource_dir(*exe)) {
      dirs << QString::fromStdString((*resources / "translations").string());
    }
  }
  return dirs;
}

}  // namespace

void prefer_chinese() {
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China));
}

void install_qt_translations() {
  const QStringList dirs = translation_dirs();
  for (const char* catalogue : kCatalogues) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    bool loaded = false;
    for (const QString& dir : dirs) {
      if ((loaded = translator->load(QLocale(), QString::fromLatin1(catalogue), "_", dir))) break;
    }
    if (loaded) {
      QCoreApplication::installTranslator(translator);
    } else {
      delete translator;
      std::fprintf(stderr, "找不到 Qt 的中文翻译 %s_zh_CN.qm（查找位置：%s）\n", catalogue,
                   dirs.join(QStringLiteral("、")).toStdString().c_str());
    }
  }
}

}  // namespace tarnwick::qt_shell
