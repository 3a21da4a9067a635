// Qt's own texts (the file dialog and its messages, standard buttons, edit menus) in the user's
// language, from the translations installed with Qt.
#pragma once

#include <memory>

#include <QLocale>
#include <QTranslator>

// Loads and installs Qt's translations for the locale's languages. The translator stays installed
// while the returned object lives; nullptr when none are installed for the locale.
std::unique_ptr<QTranslator> InstallQtTranslations(const QLocale& locale);
