#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/button.h"
#include "platform/canvas.h"
#include "platform/component.h"
#include "platform/exception.h"

class QWidget;
class FormWindow;

// A top-level window built from a form description (form_description.h).
//
// The description sets the window's position (Left, Top), client size
// (ClientWidth, ClientHeight), Caption, Color, Font (Name, Height in pixels,
// negative for the character height, Style, Color, Charset), Position,
// PixelsPerInch, TextHeight and OldCreateOrder, and lists its TButton
// controls with Left, Top, Width, Height, Caption, TabOrder and OnClick, the
// name of a method that the form class publishes. A description that cannot
// be read, names a property or class the layer does not know, or names a
// handler the form does not publish, makes the construction throw an
// Exception.
//
// Closing the window (close button, system menu, keyboard) leaves it on the
// screen; for the main form it marks the application as terminating.
class TForm : public TComponent {
 public:
  struct PublishedMethod {
    std::string_view Name;
    TNotifyEvent Handler;
  };

  ~TForm() override;

  // Shows the window, with the keyboard focus on the first control in tab
  // order.
  void Show();

  // The drawing surface of the client area.
  TCanvas* Canvas() const { return canvas_.get(); }
  QWidget* Widget() const;

 protected:
  // Builds the window and its controls from `description`, which must
  // describe an object of class `className`, binding each OnClick to the
  // method of that name in `methods`.
  TForm(TComponent* Owner, std::string_view className, std::string_view description,
        std::vector<PublishedMethod> methods);

  // The control named `name` that the description created; throws an
  // Exception when there is none of class T.
  template <class T>
  T* Published(std::string_view name) const {
    for (TComponent* control : controls_) {
      if (control->Name == name) {
        if (T* typed = dynamic_cast<T*>(control)) return typed;
      }
    }
    throw Exception(className_ + ": the form description has no control '" + std::string(name) +
                    "' of the class this form publishes");
  }

 private:
  friend class FormWindow;
  void CloseRequested();

  std::string className_;
  std::unique_ptr<FormWindow> window_;
  std::unique_ptr<TCanvas> canvas_;
  std::vector<TComponent*> controls_;
};

// The stored description of the form class `className`, compiled into the
// program as the Qt resource ":/forms/<className>.form". Throws an Exception
// when there is none.
std::string StoredFormDescription(std::string_view className);
