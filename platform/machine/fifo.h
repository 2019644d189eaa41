// A fixed ring of bytes: the UART's receive FIFO, and any other small queue
// of the machine's devices.
#pragma once

#include <cstddef>
#include <cstdint>

template <size_t N>
class PcFifo {
public:
    static constexpr size_t capacity = N;
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == N; }
    size_t room() const { return N - count_; }
    void clear() { head_ = count_ = 0; }
    // False (the byte is lost) when full.
    bool push(uint8_t b) {
        if (full()) return false;
        data_[(head_ + count_) % N] = b;
        ++count_;
        return true;
    }
    // The oldest byte; 0 when empty.
    uint8_t pop() {
        if (empty()) return 0;
        uint8_t b = data_[head_];
        head_ = (head_ + 1) % N;
        --count_;
        return b;
    }
    uint8_t front() const { return empty() ? 0 : data_[head_]; }

private:
    uint8_t data_[N] = {};
    size_t head_ = 0, count_ = 0;
};
