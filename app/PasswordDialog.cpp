#include "app/PasswordDialog.h"

#include <cstddef>
#include <string_view>

#include <QByteArray>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include "app/Fonts.h"
#include "app/Label.h"
#include "archive/SecureWipe.h"

namespace {

// The window's client area, and where its controls lie: a raised panel holding the name, the
// prompt and the field, the two buttons below it at the right.
constexpr int ClientWidth = 300;
constexpr int ClientHeight = 118;
constexpr int PanelHeight = 84;
constexpr int Margin = 12;  // inside the panel, left and right
constexpr int FieldWidth = ClientWidth - 2 * Margin;
constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 20;
constexpr int ButtonTop = PanelHeight + 7;
constexpr int ButtonGap = 8;

constexpr const char* NamePrefix = "ZIP-Datei: ";

// Overwrites the characters of the string's buffer, also the ones beyond its end that earlier
// edits may have left there. The string must be the buffer's only holder, or the write would go
// to a copy of its own.
void WipeText(QString& text) {
  if (text.capacity() > 0)
    archive::SecureWipe(text.data(), static_cast<std::size_t>(text.capacity()) * sizeof(QChar));
}

void WipeBytes(QByteArray& bytes) {
  if (bytes.capacity() > 0)
    archive::SecureWipe(bytes.data(), static_cast<std::size_t>(bytes.capacity()));
}

}  // namespace

PasswordDialog::PasswordDialog(const QString& archiveName, int attempt, QWidget* parent)
    : QDialog(parent) {
  setObjectName("PasswordDialog");
  setWindowTitle("Kennwort");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFont(WindowFont());
  QPalette look = palette();
  look.setColor(QPalette::Window, look.color(QPalette::Button));  // the button face
  setPalette(look);
  setAutoFillBackground(true);
  setFixedSize(ClientWidth, ClientHeight);

  Panel = new QFrame(this);
  Panel->setObjectName("Panel");
  Panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel->setLineWidth(2);
  Panel->setGeometry(0, 0, ClientWidth, PanelHeight);

  // A long name loses its middle, so that its beginning and its ending ".zip" stay; the whole
  // name is the label's tooltip.
  NameLabel = MakeLabel("", {Margin, 12, FieldWidth, 13}, Panel);
  NameLabel->setObjectName("NameLabel");
  NameLabel->setTextFormat(Qt::PlainText);  // a name is never markup
  const QFontMetrics metrics(NameLabel->font());
  const QString prefix = QString::fromUtf8(NamePrefix);
  NameLabel->setText(prefix + metrics.elidedText(archiveName, Qt::ElideMiddle,
                                                 FieldWidth - metrics.horizontalAdvance(prefix)));
  NameLabel->setToolTip(archiveName);

  PromptLabel = MakeLabel(attempt > 1 ? WrongPasswordPrompt : PasswordPrompt,
                          {Margin, 32, FieldWidth, 13}, Panel);
  PromptLabel->setObjectName("PromptLabel");

  PasswordEdit = new QLineEdit(Panel);
  PasswordEdit->setObjectName("PasswordEdit");
  PasswordEdit->setGeometry(Margin, 50, FieldWidth, 21);
  PasswordEdit->setEchoMode(QLineEdit::Password);
  PromptLabel->setBuddy(PasswordEdit);

  OkBtn = new QPushButton("OK", this);
  OkBtn->setObjectName("OkBtn");
  CancelBtn = new QPushButton("Abbrechen", this);
  CancelBtn->setObjectName("CancelBtn");
  const int cancelLeft = ClientWidth - Margin - ButtonWidth;
  CancelBtn->setGeometry(cancelLeft, ButtonTop, ButtonWidth, ButtonHeight);
  OkBtn->setGeometry(cancelLeft - ButtonGap - ButtonWidth, ButtonTop, ButtonWidth, ButtonHeight);
  // Enter anywhere in the window is "OK"; Escape is QDialog's reject, as "Abbrechen" is.
  OkBtn->setDefault(true);

  setTabOrder(PasswordEdit, OkBtn);
  setTabOrder(OkBtn, CancelBtn);
  PasswordEdit->setFocus();

  connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

PasswordDialog::~PasswordDialog() {
  TakePassword();  // a password never taken is wiped all the same
}

archive::Password PasswordDialog::TakePassword() {
  // The copy shares the field's buffer; once the field holds another text (which also drops its
  // undo steps), the copy is the buffer's only holder and can wipe it.
  QString text = PasswordEdit->text();
  PasswordEdit->setText(QString());
  QByteArray bytes = text.toUtf8();
  archive::Password password(
      std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  WipeBytes(bytes);
  WipeText(text);
  return password;
}
