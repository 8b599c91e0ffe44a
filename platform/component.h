#pragma once

#include <memory>
#include <string>
#include <vector>

// Root of the layer's classes; an event's Sender is one of these.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

// An object with an owner. The owner destroys what it owns, last owned first,
// when it is destroyed itself.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* Owner) : Owner(Owner) {}
  ~TComponent() override { DestroyOwned(); }

  // Takes ownership of `component`, which must name this as its Owner.
  template <class T>
  T* Own(std::unique_ptr<T> component) {
    T* raw = component.get();
    owned_.push_back(std::move(component));
    return raw;
  }

  TComponent* const Owner;
  std::string Name;

 protected:
  // Destroys what this owns, last owned first. A derived class whose own
  // members the owned components rely on calls it from its destructor.
  void DestroyOwned() {
    while (!owned_.empty()) owned_.pop_back();
  }

 private:
  std::vector<std::unique_ptr<TComponent>> owned_;
};
