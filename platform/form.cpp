/*
 * Builds a window, its buttons and its canvas from a textual form description, and links Qt's
 * window events to the form. The constructor parses the text, checks the class it describes,
 * applies the form's properties, then creates each button and binds its OnClick to a published
 * method by name. Names it does not know and values of the wrong kind end in FormDescriptionError
 * instead of being passed over. The canvas is made last, so the window's event overrides have to
 * work without one. Closing the window only asks the form, which ends the program's loop if it is
 * the main form.
 */
#include "platform/form.h"

#include <QCloseEvent>
#include <QFile>
#include <QFont>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <limits>
#include <map>

#include "platform/application.h"
#include "platform/form_description.h"

// The window of a TForm: draws the canvas, follows its size, and turns a
// close into a request to the form.
class FormWindow : public QWidget {
 public:
  explicit FormWindow(TForm* form) : form_(form) {
    // Qt then does not erase the window before a paint event, so Paint has to cover the whole
    // exposed area, background included.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
  }

 protected:
  bool event(QEvent* event) override {
    const bool handled = QWidget::event(event);
    // On a screen of another density the logical size may stay the same:
    // the canvas follows the new device pixels all the same.
    if (event->type() == QEvent::ScreenChangeInternal && form_->canvas_) {
      form_->canvas_->Resize();
      // The kept pixels now fall on other logical positions, so the whole window is drawn again.
      update();
    }
    return handled;
  }
  void paintEvent(QPaintEvent* event) override {
    // There is no canvas until the end of the form's constructor, nor once its destructor has
    // reset it.
    if (!form_->canvas_) return;
    QPainter painter(this);
    form_->canvas_->Paint(painter, event->rect());
  }
  void resizeEvent(QResizeEvent*) override {
    if (form_->canvas_) form_->canvas_->Resize();
  }
  void closeEvent(QCloseEvent* event) override {
    // Ignoring the event keeps the window open; for a form other than the main one, a close
    // therefore has no effect.
    event->ignore();
    CallEventHandler([this] { form_->CloseRequested(); });
  }

 private:
  TForm* form_;
};

namespace {

// Turns parsed values into the types the properties need. A value that does not fit ends in Fail,
// whose message names origin, line and property, as in "TForm1.Start.Width: expected a number".
struct Applier {
  std::string origin;
  std::string owner;  // "TForm1" or "TForm1.Start", for messages

  [[noreturn]] void Fail(const FormProperty& property, const std::string& what) const {
    FormDescriptionError(origin, property.line, owner + "." + property.name + ": " + what);
  }

  // The default bounds are those of int, so the final cast loses nothing; a caller that passes its
  // own bounds must stay within them.
  int Integer(const FormProperty& property, std::int64_t low = std::numeric_limits<int>::min(),
              std::int64_t high = std::numeric_limits<int>::max()) const {
    if (property.value.kind != FormValue::Kind::Integer) Fail(property, "expected a number");
    if (property.value.integer < low || property.value.integer > high) {
      Fail(property, "the number is out of range");
    }
    return int(property.value.integer);
  }

  const std::string& String(const FormProperty& property) const {
    if (property.value.kind != FormValue::Kind::String) Fail(property, "expected a quoted text");
    return property.value.text;
  }

  // The result refers into `property` and lives no longer than it. The calls below drop it and use
  // only the check.
  const std::string& Identifier(const FormProperty& property,
                                std::initializer_list<std::string_view> allowed) const {
    if (property.value.kind != FormValue::Kind::Identifier ||
        std::find(allowed.begin(), allowed.end(), property.value.text) == allowed.end()) {
      std::string list;
      for (std::string_view name : allowed) list += (list.empty() ? "" : ", ") + std::string(name);
      Fail(property, "expected one of " + list);
    }
    return property.value.text;
  }

  TColor Color(const FormProperty& property) const {
    if (property.value.kind == FormValue::Kind::Integer) {
      // The limit keeps SystemColorFlag out of reach of a number; a system colour can only be
      // given by name.
      return TColor(Integer(property, 0, 0xFFFFFF));
    }
    static const std::map<std::string, TColor, std::less<>> named = {
        {"clBlack", clBlack},
        {"clWhite", clWhite},
        {"clBtnFace", clBtnFace},
        {"clWindowText", clWindowText}};
    if (property.value.kind == FormValue::Kind::Identifier) {
      if (auto it = named.find(property.value.text); it != named.end()) return it->second;
    }
    Fail(property, "expected a colour: clBlack, clWhite, clBtnFace, clWindowText or 0 to 16777215");
  }
};

// A system colour is looked up in the palette at the time of the call and is a fixed RGB value
// from then on.
QColor ScreenColor(TColor color) { return QColor::fromRgb(ColorToRgb(color)); }

}  // namespace

TForm::TForm(TComponent* Owner, std::string_view className, std::string_view description,
             std::vector<PublishedMethod> methods)
    : TComponent(Owner), className_(className), window_(std::make_unique<FormWindow>(this)) {
  const std::string origin = "the form description of " + className_;
  const FormObject form = ReadFormDescription(description, origin);
  // Checked before any property is applied, so a description of another class changes nothing on
  // the window.
  if (form.className != className_) {
    FormDescriptionError(origin, form.line,
                         "it describes a " + form.className + ", not a " + className_);
  }
  Name = form.name;
  const Applier applier{origin, className_};

  // Position, size, background and font are collected first and applied after the loop, so their
  // order in the description does not matter.
  int left = 0, top = 0, clientWidth = 0, clientHeight = 0;
  TColor color = clBtnFace;
  QFont font = window_->font();
  // Where Tahoma is missing, these come closest in shape and width.
  QFont::insertSubstitutions("Tahoma", {"DejaVu Sans Condensed", "Liberation Sans", "Nimbus Sans"});
  for (const FormProperty& property : form.properties) {
    const std::string& name = property.name;
    if (name == "Left") {
      left = applier.Integer(property);
    } else if (name == "Top") {
      top = applier.Integer(property);
    } else if (name == "ClientWidth") {
      clientWidth = applier.Integer(property, 0, QWIDGETSIZE_MAX);
    } else if (name == "ClientHeight") {
      clientHeight = applier.Integer(property, 0, QWIDGETSIZE_MAX);
    } else if (name == "Caption") {
      window_->setWindowTitle(QString::fromStdString(applier.String(property)));
    } else if (name == "Color") {
      color = applier.Color(property);
    } else if (name == "Font.Name") {
      font.setFamily(QString::fromStdString(applier.String(property)));
    } else if (name == "Font.Height") {
      // Negative: the character height; positive: the cell height. Qt sizes
      // fonts by the former.
      const int height = applier.Integer(property, -1000, 1000);
      // Zero keeps the default size, -11 gives 11 pixels and 20 gives 16. A height of 1 would come
      // to 0 in integer division, which is no valid pixel size, so it is raised to 1.
      if (height != 0) font.setPixelSize(height < 0 ? -height : std::max(1, height * 4 / 5));
    } else if (name == "Font.Style") {
      if (property.value.kind != FormValue::Kind::Set) applier.Fail(property, "expected a set");
      // The set states the whole style: all four flags are cleared first, so one that is not
      // listed is off and an empty set means plain text.
      font.setBold(false);
      font.setItalic(false);
      font.setUnderline(false);
      font.setStrikeOut(false);
      for (const std::string& style : property.value.members) {
        if (style == "fsBold") {
          font.setBold(true);
        } else if (style == "fsItalic") {
          font.setItalic(true);
        } else if (style == "fsUnderline") {
          font.setUnderline(true);
        } else if (style == "fsStrikeOut") {
          font.setStrikeOut(true);
        } else {
          applier.Fail(property, "unknown style " + style);
        }
      }
    } else if (name == "Font.Color") {
      const TColor fontColor = applier.Color(property);
      QPalette palette = window_->palette();
      palette.setColor(QPalette::WindowText, ScreenColor(fontColor));
      // The buttons, as children of the window, take their text colour from this entry.
      palette.setColor(QPalette::ButtonText, ScreenColor(fontColor));
      window_->setPalette(palette);
    } else if (name == "Font.Charset") {
      // This property and those after it are checked but have no effect on the window.
      applier.Identifier(property, {"DEFAULT_CHARSET"});
    } else if (name == "Position") {
      applier.Identifier(property, {"poDesigned"});
    } else if (name == "PixelsPerInch") {
      applier.Integer(property, 1, 10000);
    } else if (name == "TextHeight") {
      applier.Integer(property, 0, 10000);
    } else if (name == "OldCreateOrder") {
      applier.Identifier(property, {"False", "True"});
    } else {
      applier.Fail(property, "no such property");
    }
  }
  window_->setFont(font);
  window_->move(left, top);
  window_->resize(clientWidth, clientHeight);
  // Read again from the window, so that text colours set by Font.Color above are kept.
  QPalette palette = window_->palette();
  palette.setColor(QPalette::Window, ScreenColor(color));
  window_->setPalette(palette);

  std::vector<TButton*> buttons;
  for (const FormObject& child : form.children) {
    if (child.className != "TButton") {
      FormDescriptionError(origin, child.line, "unknown control class " + child.className);
    }
    // The button belongs to the form, its widget to the window as Qt parent. If a later step
    // throws, the window goes before the base class destroys the buttons, and their widget
    // pointers are null by then.
    auto* button = Own(std::make_unique<TButton>(this, window_.get()));
    button->Name = child.name;
    controls_.push_back(button);
    buttons.push_back(button);
    const Applier buttonApplier{origin, className_ + "." + child.name};
    // Moving keeps the size and setting the size keeps the corner, so the four properties may come
    // in any order: Left 10 and Width 75 give columns 10 to 84 either way.
    QRect geometry;
    for (const FormProperty& property : child.properties) {
      const std::string& name = property.name;
      if (name == "Left") {
        geometry.moveLeft(buttonApplier.Integer(property));
      } else if (name == "Top") {
        geometry.moveTop(buttonApplier.Integer(property));
      } else if (name == "Width") {
        geometry.setWidth(buttonApplier.Integer(property, 0, QWIDGETSIZE_MAX));
      } else if (name == "Height") {
        geometry.setHeight(buttonApplier.Integer(property, 0, QWIDGETSIZE_MAX));
      } else if (name == "Caption") {
        button->Widget()->setText(QString::fromStdString(buttonApplier.String(property)));
      } else if (name == "TabOrder") {
        button->TabOrder = buttonApplier.Integer(property, 0, 10000);
      } else if (name == "OnClick") {
        if (property.value.kind != FormValue::Kind::Identifier) {
          buttonApplier.Fail(property, "expected the name of a method");
        }
        const std::string& handler = property.value.text;
        // The name must match exactly, case included; of two methods with the same name the first
        // is taken.
        const auto method = std::find_if(methods.begin(), methods.end(),
                                         [&](const PublishedMethod& m) { return m.Name == handler; });
        if (method == methods.end()) {
          buttonApplier.Fail(property, className_ + " publishes no method " + handler);
        }
        button->OnClick = method->Handler;
      } else {
        buttonApplier.Fail(property, "no such property");
      }
    }
    button->Widget()->setGeometry(geometry);
  }
  // Stable, so equal orders keep the description's sequence: orders 2, 0, 2 give the second
  // button, then the first, then the third.
  std::stable_sort(buttons.begin(), buttons.end(),
                   [](const TButton* a, const TButton* b) { return a->TabOrder < b->TabOrder; });
  // Links each button to the one before it; starting at 1, the loop does nothing for fewer than
  // two buttons.
  for (std::size_t i = 1; i < buttons.size(); ++i) {
    QWidget::setTabOrder(buttons[i - 1]->Widget(), buttons[i]->Widget());
  }

  // The canvas reads the window's size as it is built, so the resize above has to come first. It
  // shares the window's background colour.
  canvas_ = std::make_unique<TCanvas>(window_.get(), color);
}

TForm::~TForm() {
  // The controls' widgets are children of the window: destroy them first.
  DestroyOwned();
  // The canvas holds a plain pointer to the window, so it goes first; events during the window's
  // own destruction then find no canvas.
  canvas_.reset();
  window_.reset();
}

QWidget* TForm::Widget() const { return window_.get(); }

void TForm::Show() {
  window_->show();
  QPushButton* first = nullptr;
  int firstOrder = std::numeric_limits<int>::max();
  for (TComponent* control : controls_) {
    // The strict comparison gives a tie to the button described first, as the tab chain does.
    // TabOrder is read anew at each call, while the chain stays as the constructor set it.
    if (auto* button = dynamic_cast<TButton*>(control); button && button->TabOrder < firstOrder) {
      first = button->Widget();
      firstOrder = button->TabOrder;
    }
  }
  if (first != nullptr) first->setFocus(Qt::TabFocusReason);
  window_->activateWindow();
}

void TForm::CloseRequested() {
  // Terminate only sets a flag; the window stays until the form is destroyed.
  if (Application != nullptr && Application->MainForm() == this) Application->Terminate();
}

std::string StoredFormDescription(std::string_view className) {
  // For TForm1 the path is ":/forms/TForm1.form", in the program's Qt resources.
  const QString path = QStringLiteral(":/forms/%1.form").arg(QString::fromUtf8(className.data(), qsizetype(className.size())));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw Exception("the form description of " + std::string(className) + " (" +
                    path.toStdString() + ") cannot be read: " + file.errorString().toStdString());
  }
  return file.readAll().toStdString();
}
