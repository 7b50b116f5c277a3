/*
 * Holds either a value of T or an Error in one variant, index 0 for the value and 1 for the error,
 * and answers which it holds through ok() or a test in a boolean context. Result<void> keeps only
 * an error text and a failure flag.
 */
#pragma once
// Errors are values at module seams: a result holds either a value or a
// human-readable error text. There are no error codes.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace sash {

struct Error {
    std::string message;
};

inline Error make_error(std::string message) {
    return Error{std::move(message)};
}

template <class T> class [[nodiscard]] Result {
  public:
    // Both constructors are implicit, so a function can return either a plain T or a
    // make_error(...) where a Result is expected.
    Result(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_data(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    // These accessors go through std::get, so calling them on a failed result throws
    // std::bad_variant_access; check ok() first.
    T& value() & { return std::get<0>(m_data); }
    const T& value() const& { return std::get<0>(m_data); }
    T&& value() && { return std::get<0>(std::move(m_data)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(m_data).message; }
    Error take_error() && { return std::get<1>(std::move(m_data)); }

  private:
    std::variant<T, Error> m_data;
};

template <> class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    // The flag, not the text, marks failure: an Error with an empty message still makes ok()
    // false. A default-constructed Result<void> is a success.
    Result(Error error) : m_error(std::move(error.message)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return m_error; }
    Error take_error() && { return Error{std::move(m_error)}; }

  private:
    std::string m_error;
    bool m_failed = false;
};

} // namespace sash
