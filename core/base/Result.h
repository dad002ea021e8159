#pragma once
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vantrel {

// What went wrong, for callers that act on the kind; the text is for people.
enum class FailureKind {
    Refused,    // an input the format or the build cannot take
    Unreadable, // a file or directory that cannot be opened, listed or read
    Unwritable, // the image or an extracted file cannot be created or written
    Changed,    // the tree or an input changed while the build ran
    Corrupt,    // an image whose contents contradict the format
    OutOfMemory,
    Cancelled, // the user asked to stop: not an error, and said as such
    Hashing,   // the system's SHA-1 failed
    Usage,     // a front end was called wrongly (its options)
};

struct Failure {
    FailureKind kind;
    std::string text;
};

// A value or the failure that kept it from being made: the one way code in
// core reports failure.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Failure failure) : state_(std::move(failure)) {}

    explicit operator bool() const { return state_.index() == 0; }
    T& operator*() { return std::get<0>(state_); }
    const T& operator*() const { return std::get<0>(state_); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }
    const Failure& failure() const { return std::get<1>(state_); }
    Failure&& TakeFailure() { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, Failure> state_;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failure_(std::move(failure)) {}

    explicit operator bool() const { return !failure_; }
    const Failure& failure() const { return *failure_; }
    Failure&& TakeFailure() { return std::move(*failure_); }

private:
    std::optional<Failure> failure_;
};

using Status = Result<void>;

inline Failure Fail(FailureKind kind, std::string text)
{
    return Failure{kind, std::move(text)};
}

// The one way a cancel request travels back through the callers: a failure
// of its own kind, which each front end reports as a cancel.
inline Failure Cancelled()
{
    return Failure{FailureKind::Cancelled, "cancelled"};
}

inline bool IsCancelled(const Failure& failure)
{
    return failure.kind == FailureKind::Cancelled;
}

} // namespace vantrel
