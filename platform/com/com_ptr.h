#pragma once
// Owning pointer to an interface: holds one reference and releases it when done.

#include <utility>

#include "platform/com/interfaces.h"

namespace com {

template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a reference the caller already owns (as returned through an out-pointer).
    static ComPtr Attach(T* raw) {
        ComPtr ptr;
        ptr.raw_ = raw;
        return ptr;
    }
    ComPtr(const ComPtr& other) : raw_(other.raw_) {
        if (raw_) raw_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(raw_, other.raw_);
        return *this;
    }
    ~ComPtr() { Reset(); }

    void Reset() {
        if (raw_) std::exchange(raw_, nullptr)->Release();
    }
    T* Get() const { return raw_; }
    T* operator->() const { return raw_; }
    explicit operator bool() const { return raw_ != nullptr; }
    // For out-parameters: releases what is held and hands out the slot.
    void** PutVoid() {
        Reset();
        return reinterpret_cast<void**>(&raw_);
    }

  private:
    T* raw_ = nullptr;
};

}  // namespace com
