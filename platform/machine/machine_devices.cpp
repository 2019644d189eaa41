// The machine's devices on its bus: which device answers a port, and what
// they take from the host on each service.
#include <algorithm>

#include "platform/base/uart_regs.h"
#include "platform/machine/machine.h"

Machine::Machine(PcHost* h, const MachineConfig& c)
    : host(h),
      config(c),
      uart{{0, UART_COM_BASE[0], this},
           {1, UART_COM_BASE[1], this},
           {2, UART_COM_BASE[2], this},
           {3, UART_COM_BASE[3], this}},
      video(c.adapter),
      clock(h->now_us()),
      presenter(video, clock.start_us()),
      files(c, h,
            DosMachineLink{[] { pc_service(); }, pc_exit_if_requested,
                           [] {
                               pc_machine().flush_lines();
                               pc_present_now();
                           },
                           pc_present_invalidate}) {
    update_irq();
}

uint8_t Machine::port_in_other(uint16_t port) {
    uint8_t v = 0xFF;
    if (pic.port_in(port, &v)) return v;
    if (video.port_in(port, &v) || pit.port_in(port, &v)) return v;
    return 0xFF;
}

void Machine::port_out(uint16_t port, uint8_t value) {
    close_lane();
    if (pic.port_out(port, value)) {
        // A request it unmasks, or one that waited behind the interrupt
        // that just ended, is delivered at the next call.
        pc_want_service();
        return;
    }
    if (int i = uart_at(port); i >= 0) {
        uart[i].write(uint16_t(port & 7), value);
        update_irq(i);
        return;
    }
    if (video.port_out(port, value)) return;
    if (pit.port_out(port, value)) {
        unsigned hz = pit.tone_hz();
        if (hz != speaker_hz_) {
            speaker_hz_ = hz;
            host->speaker(hz);
        }
    }
}

void Machine::service_devices() {
    uint16_t key;
    while (!keyboard.full() && host->key_poll(&key)) {
        keyboard.push(key);
        pc_note_activity();
    }
    int64_t now = -1;
    for (Uart& u : uart) u.service(&now);
    update_irq();
}

// Called after every UART access and service, so it only touches the
// controllers when a request line really changes.
void Machine::update_irq() {
    int used = 0, up = 0;
    wanting_ = 0;
    for (int i = 0; i < 4; ++i) {
        int bit = 1 << (config.com_irq[i] & 15);
        used |= bit;
        if (uart[i].interrupt()) {
            up |= bit;
            wanting_ |= 1u << i;
        }
    }
    if (up == irq_levels_) return;
    if (up & ~irq_levels_) pc_want_service();  // a new request: delivered at the next call
    for (int irq = 0; irq < 16; ++irq)
        if (used & (1 << irq)) pic.set_line(irq, up & (1 << irq));
    irq_levels_ = up;
}

void Machine::open_lane(uint16_t port) {
    int i = uart_at(port);
    if (i < 0 || (port & 7) != UART_THR || !uart[i].sends_steadily() || pic.requested()) return;
    lane.uart = i;
    PcPortLane& fast = pc_port_lane;
    fast.thr = port;
    fast.lsr = port + UART_LSR;
    fast.msr = port + UART_MSR;
    fast.mcr = port + UART_MCR;
    fast.modem_status = uart[i].modem_status();
    fast.modem_control = uart[i].modem_control();
    // The modem status reads it may answer before the one that would make
    // the machine wait, as the UART's own reads count them.
    static_assert(PC_LANE_POLLS_PER_LOAD == kEmptyPollsBeforeWait - 1);
    fast.polls_left = lane.polls_at_open = std::max(0, PC_LANE_POLLS_PER_LOAD - idle.empty_polls);
    fast.next = lane.loads;
    fast.end = lane.loads + sizeof lane.loads;
    fast.interrupts = &cpu.interrupts_enabled;
}

void Machine::close_lane_now() {
    int i = lane.uart;
    lane.uart = -1;
    PcPortLane& fast = pc_port_lane;
    size_t count = size_t(fast.next - lane.loads);
    int polls = (count > 0 ? PC_LANE_POLLS_PER_LOAD : lane.polls_at_open) - fast.polls_left;
    fast.thr = fast.lsr = fast.msr = fast.mcr = -1;
    fast.next = fast.end = nullptr;
    fast.interrupts = nullptr;
    // The loads go on, as activity; then the modem status reads made since
    // the last of them count, as the UART's own reads count them.
    if (count > 0) uart[i].send_loads(lane.loads, count);
    idle.empty_polls += polls;
    update_irq(i);
}

void Machine::flush_lines() {
    close_lane();
    for (Uart& u : uart) u.flush_line();
}

void Machine::restore_lines() {
    close_lane();
    for (Uart& u : uart) u.restore_line();
}
