#pragma once
// Owners for the handles of C libraries, so no call site pairs a create with a free by hand.
//
//   handle<T, free>         one owner; `free` runs once when it dies (a std::unique_ptr).
//   ref_ptr<T, ref, unref>  a counted reference; copies take a reference of their own.
//
// The libraries' own aliases sit beside the lowest folder that may use each library:
// core/curl_handles.hpp, platform/glib_handles.hpp, desktop/webkit_handles.hpp.

#include <cstddef>
#include <memory>
#include <utility>

namespace orvex {

template <class T, auto Free>
struct HandleFree {
    void operator()(T* p) const noexcept {
        if (p) Free(p);
    }
};

template <class T, auto Free>
using handle = std::unique_ptr<T, HandleFree<T, Free>>;

template <class T, auto Ref, auto Unref>
class ref_ptr {
public:
    using element_type = T;
    using pointer = T*;

    ref_ptr() noexcept = default;
    ref_ptr(std::nullptr_t) noexcept {}
    // Takes over the reference the caller holds (what a `_new` or `_finish` call returns).
    explicit ref_ptr(T* adopted) noexcept : p_(adopted) {}
    // Adds a reference of its own to a pointer the caller only borrows.
    static ref_ptr share(T* borrowed) noexcept {
        if (borrowed) Ref(borrowed);
        return ref_ptr(borrowed);
    }

    ref_ptr(const ref_ptr& other) noexcept : p_(other.p_) {
        if (p_) Ref(p_);
    }
    ref_ptr(ref_ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ref_ptr& operator=(ref_ptr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ref_ptr() { reset(); }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Hands the reference to the caller.
    [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
    // Drops the held reference and takes over `adopted`'s.
    void reset(T* adopted = nullptr) noexcept {
        if (T* old = std::exchange(p_, adopted)) Unref(old);
    }

    friend bool operator==(const ref_ptr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

private:
    T* p_ = nullptr;
};

// For a C call that returns a new handle through an out parameter (`GError**`,
// `gchar**`): the owner takes it over when the full expression ends, so the owner
// reads empty until then. Test what the call returned in that expression and the
// owner only in the next statement.
//   ErrorHandle error;
//   g_file_get_contents(path, &data, &length, out_param(error));
template <class Owner>
class OutParam {
public:
    using Pointer = typename Owner::pointer;
    explicit OutParam(Owner& owner) noexcept : owner_(owner) {}
    ~OutParam() { owner_.reset(raw_); }
    OutParam(const OutParam&) = delete;
    OutParam& operator=(const OutParam&) = delete;
    operator Pointer*() noexcept { return &raw_; }

private:
    Owner& owner_;
    Pointer raw_ = nullptr;
};

template <class Owner>
OutParam<Owner> out_param(Owner& owner) noexcept {
    return OutParam<Owner>(owner);
}

}  // namespace orvex
