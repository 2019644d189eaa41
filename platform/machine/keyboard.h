// The BIOS keyboard buffer: up to 15 keys wait, as at 0040:001E.
#pragma once

#include <cstdint>

class Keyboard {
public:
    bool empty() const { return head_ == tail_; }
    bool full() const { return (tail_ + 1) % kSlots == head_; }
    // False (the key is lost, as the BIOS beeps) when full.
    bool push(uint16_t key) {
        if (full()) return false;
        keys_[tail_] = key;
        tail_ = (tail_ + 1) % kSlots;
        return true;
    }
    uint16_t front() const { return keys_[head_]; }
    uint16_t pop() {
        uint16_t key = keys_[head_];
        head_ = (head_ + 1) % kSlots;
        return key;
    }

private:
    static constexpr int kSlots = 16;
    uint16_t keys_[kSlots] = {};
    int head_ = 0, tail_ = 0;
};
