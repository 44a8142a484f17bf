// A block of bytes that starts zeroed, for the machine's big memories (the first MiB, the
// video memory, the card's memory). It comes from calloc: a large block arrives as fresh
// pages from the system, already zero, and a page costs nothing until it is written. A
// std::vector of the same size writes every byte when it is made, and the program then pays
// for each page twice: once at start-up and once at exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace retrace::pc {

class ZeroedBytes {
  public:
    ZeroedBytes() = default;
    explicit ZeroedBytes(size_t size) : size_(size), data_(allocate(size)) {}
    ZeroedBytes(const ZeroedBytes& other) : size_(other.size_), data_(allocate(other.size_)) {
        if (size_ != 0) std::memcpy(data_.get(), other.data_.get(), size_);
        written_ = size_ != 0;
    }
    ZeroedBytes& operator=(const ZeroedBytes& other) {
        if (this != &other) *this = ZeroedBytes(other);
        return *this;
    }
    // A block moved from is empty.
    ZeroedBytes(ZeroedBytes&& other) noexcept
        : size_(std::exchange(other.size_, 0)), data_(std::move(other.data_)),
          written_(std::exchange(other.written_, false)) {}
    ZeroedBytes& operator=(ZeroedBytes&& other) noexcept {
        size_ = std::exchange(other.size_, 0);
        data_ = std::move(other.data_);
        written_ = std::exchange(other.written_, false);
        return *this;
    }
    ~ZeroedBytes() = default;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Every way to write hands out a pointer or a reference: from then on the block counts
    // as written, whether it was or not.
    uint8_t* data() {
        written_ = true;
        return data_.get();
    }
    const uint8_t* data() const { return data_.get(); }
    uint8_t& operator[](size_t i) {
        written_ = true;
        return data_[i];
    }
    uint8_t operator[](size_t i) const { return data_[i]; }
    uint8_t* begin() { return data(); }
    uint8_t* end() { return data() + size_; }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + size_; }

    // Every byte zero again. A block nobody could have written is zero already, and stays
    // untouched.
    void zero() {
        if (!written_ || size_ == 0) return;
        uint8_t* bytes = data_.get();
#ifdef __linux__
        // The whole pages inside go back to the system, which maps zero pages there again
        // when they are next touched (malloc's memory is private and anonymous): only the
        // pages written since cost anything, not all of them.
        const long page_size = sysconf(_SC_PAGESIZE);
        if (page_size > 0) {
            const auto page = static_cast<uintptr_t>(page_size);
            const auto start = reinterpret_cast<uintptr_t>(bytes);
            const uintptr_t stop = start + size_;
            const uintptr_t first = (start + page - 1) & ~(page - 1);
            const uintptr_t last = stop & ~(page - 1);
            if (first < last &&
                madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) == 0) {
                std::memset(bytes, 0, first - start);
                std::memset(bytes + (last - start), 0, stop - last);
                return;
            }
        }
#endif
        std::memset(bytes, 0, size_);
    }
    // `size` bytes of `value`.
    void assign(size_t size, uint8_t value) {
        if (size != size_) *this = ZeroedBytes(size);
        if (value == 0) {
            zero();
        } else {
            std::memset(data(), value, size_);
        }
    }

    friend bool operator==(const ZeroedBytes& a, const ZeroedBytes& b) {
        return a.size_ == b.size_ &&
               (a.size_ == 0 || std::memcmp(a.data(), b.data(), a.size_) == 0);
    }

  private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    static std::unique_ptr<uint8_t[], Free> allocate(size_t size) {
        if (size == 0) return nullptr;
        auto* p = static_cast<uint8_t*>(std::calloc(size, 1));
        if (p == nullptr) throw std::bad_alloc();
        return std::unique_ptr<uint8_t[], Free>(p);
    }
    size_t size_ = 0;
    std::unique_ptr<uint8_t[], Free> data_;
    bool written_ = false;
};

} // namespace retrace::pc
