// Values that one thread writes while others read them without taking a lock of their own: the
// settings records, the product status and the like. Each copies, assigns and converts like the
// plain value it holds, so records of them stay ordinary records and their readers plain reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace core {

// A small plain value (a flag, a number, a colour) held in an atomic. Every access is one atomic
// load or store; values are independent of each other, so no ordering is asked for.
template <class T> class TShared {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8, "a shared value is a small plain value");

public:
    constexpr TShared() noexcept = default;
    constexpr TShared(T value) noexcept : value_(pack(value)) {}
    TShared(const TShared &other) noexcept : value_(pack(other.load())) {}
    TShared &operator=(const TShared &other) noexcept {
        store(other.load());
        return *this;
    }
    TShared &operator=(T value) noexcept {
        store(value);
        return *this;
    }
    operator T() const noexcept { return load(); }
    T load() const noexcept { return unpack(value_.load(std::memory_order_relaxed)); }
    void store(T value) noexcept { value_.store(pack(value), std::memory_order_relaxed); }

private:
    // A size without a lock-free atomic of its own (a three-byte colour) rides in a wider word.
    static constexpr bool kDirect = std::atomic<T>::is_always_lock_free;
    using Cell = std::conditional_t<kDirect, T, std::conditional_t<(sizeof(T) <= 4), uint32_t, uint64_t>>;

    static constexpr Cell pack(T value) noexcept {
        if constexpr (kDirect) {
            return value;
        } else {
            Cell cell{};
            std::memcpy(&cell, &value, sizeof value);
            return cell;
        }
    }
    static T unpack(Cell cell) noexcept {
        if constexpr (kDirect) {
            return cell;
        } else {
            T value;
            std::memcpy(static_cast<void *>(&value), &cell, sizeof value);
            return value;
        }
    }

    std::atomic<Cell> value_{};
};

// A text that one thread replaces while others read it: every read takes a copy under the text's
// own lock, so a reader never sees a text half replaced.
class TSharedText {
public:
    TSharedText() = default;
    TSharedText(std::string text) : text_(std::move(text)) {}
    TSharedText(const char *text) : text_(text) {}
    TSharedText(std::string_view text) : text_(text) {}
    TSharedText(const TSharedText &other) : text_(other.load()) {}
    TSharedText &operator=(const TSharedText &other) {
        if (this != &other)
            store(other.load());
        return *this;
    }
    TSharedText &operator=(const std::string &text) {
        store(text);
        return *this;
    }
    TSharedText &operator=(std::string &&text) {
        store(std::move(text));
        return *this;
    }
    TSharedText &operator=(const char *text) {
        store(text);
        return *this;
    }
    TSharedText &operator=(std::string_view text) {
        store(std::string(text));
        return *this;
    }

    operator std::string() const { return load(); }
    std::string load() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void store(std::string text) {
        {
            std::lock_guard lock(mutex_);
            text_.swap(text);
        }
        // The old text is freed here, outside the lock.
    }

    bool empty() const {
        std::lock_guard lock(mutex_);
        return text_.empty();
    }
    size_t size() const {
        std::lock_guard lock(mutex_);
        return text_.size();
    }

    friend bool operator==(const TSharedText &a, std::string_view b) {
        std::lock_guard lock(a.mutex_);
        return a.text_ == b;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// A small record (a point, a rectangle, a few numbers) that one thread replaces while others read
// it: every access copies the whole record under its own lock, so no reader sees it half written.
template <class T> class TLockedValue {
public:
    TLockedValue() = default;
    TLockedValue(T value) : value_(std::move(value)) {}
    TLockedValue(const TLockedValue &) = delete;
    TLockedValue &operator=(const TLockedValue &) = delete;

    T load() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void store(T value) {
        T old;
        {
            std::lock_guard lock(mutex_);
            old = std::exchange(value_, std::move(value));
        }
        // The old record is freed here, outside the lock.
    }
    // Changes the record in place under its lock; f must not call back into this value.
    template <class F> void update(F &&f) {
        std::lock_guard lock(mutex_);
        f(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

} // namespace core
