#include "platform/base/key_decode.h"

#include "platform/base/bios_keys.h"
#include "platform/base/cp437.h"

namespace {

using Keys = std::vector<uint16_t>;

void emit(Keys* keys, uint16_t key) {
    if (key) keys->push_back(key);
}

// A byte with its top bit set that is no UTF-8: the Alt key held with the
// key of the low seven bits.
void meta(Keys* keys, uint8_t b) {
    emit(keys, bios_alt_key(uint8_t(b & 0x7F)));
}

uint16_t ground_key(uint8_t b) {
    switch (b) {
        case '\r':
        case '\n':
            return BIOS_KEY_ENTER;
        case 0x7F:
        case '\b':
            return BIOS_KEY_BACKSPACE;
        case '\t':
            return BIOS_KEY_TAB;
        default:
            return bios_ascii_key(b);
    }
}

// The first number of a CSI sequence's parameters, or -1 when they are
// anything but digits and semicolons (private forms, reports: not keys).
int first_param(const KeyDecoder& d) {
    int n = 0;
    bool digits = false, first = true;
    for (int i = 0; i < d.nparams; ++i) {
        uint8_t p = d.params[i];
        if (p == ';') {
            first = false;
        } else if (p >= '0' && p <= '9') {
            if (first) {
                // No key has a number this long; stop before it overflows.
                if (n < 100000) n = n * 10 + (p - '0');
                digits = true;
            }
        } else {
            return -1;
        }
    }
    return digits ? n : 1;
}

// CSI n ~ (vt220, xterm, rxvt, the Linux console).
uint16_t tilde_key(int n) {
    switch (n) {
        case 1:
        case 7:
            return BIOS_KEY_HOME;
        case 2:
            return BIOS_KEY_INS;
        case 3:
            return BIOS_KEY_DEL;
        case 4:
        case 8:
            return BIOS_KEY_END;
        case 5:
            return BIOS_KEY_PGUP;
        case 6:
            return BIOS_KEY_PGDN;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return bios_function_key(n - 10);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            return bios_function_key(n - 11);
        case 23:
        case 24:
            return bios_function_key(n - 12);
        // vt220's F13-F20, which the Linux console sends for Shift+F3 to
        // Shift+F10.
        case 25:
        case 26:
            return uint16_t((0x54 + n - 23) << 8);
        case 28:
        case 29:
            return uint16_t((0x54 + n - 24) << 8);
        case 31:
        case 32:
        case 33:
        case 34:
            return uint16_t((0x54 + n - 25) << 8);
        default:
            return 0;
    }
}

// The final letter of CSI or SS3.
uint16_t letter_key(uint8_t final) {
    switch (final) {
        case 'A':
            return BIOS_KEY_UP;
        case 'B':
            return BIOS_KEY_DOWN;
        case 'C':
            return BIOS_KEY_RIGHT;
        case 'D':
            return BIOS_KEY_LEFT;
        case 'H':
            return BIOS_KEY_HOME;
        case 'F':
            return BIOS_KEY_END;
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            return bios_function_key(final - 'P' + 1);
        case 'Z':
            return BIOS_KEY_SHIFT_TAB;
        default:
            return 0;
    }
}

// SS3 forms of the keypad in application mode.
uint16_t keypad_key(uint8_t final) {
    if (final == 'M') return BIOS_KEY_ENTER;
    if (final >= 'p' && final <= 'y') return bios_ascii_key(uint8_t('0' + final - 'p'));
    switch (final) {
        case 'j':
            return bios_ascii_key('*');
        case 'k':
            return bios_ascii_key('+');
        case 'l':
            return bios_ascii_key(',');
        case 'm':
            return bios_ascii_key('-');
        case 'n':
            return bios_ascii_key('.');
        case 'o':
            return bios_ascii_key('/');
        default:
            return letter_key(final);
    }
}

// xterm's modifier parameter is 1 + these bits; Meta counts as Alt.
constexpr int kModShift = 1, kModAlt = 2, kModCtrl = 4, kModMeta = 8;

// The modifier bits of a sequence: its second number (CSI 1;5A, CSI 17;2~),
// or for SS3 its only one (SS3 2P); 0 without one.
int modifiers(const KeyDecoder& d, bool csi) {
    int n = 0, field = 0;
    bool digits = false;
    for (int i = 0; i < d.nparams; ++i) {
        uint8_t p = d.params[i];
        if (p == ';') {
            if (++field > 1) break;
        } else if (field == (csi ? 1 : 0) && n < 100) {
            n = n * 10 + (p - '0');
            digits = true;
        }
    }
    return digits && n > 1 ? n - 1 : 0;
}

// A PC gives Shift, Ctrl and Alt with a function key codes of their own, and
// Ctrl and Alt with a cursor or editing key; Shift with those is the key
// itself. With more than one held, Alt counts before Ctrl before Shift, as
// in the BIOS.
uint16_t with_modifiers(uint16_t key, int mods) {
    if (mods == 0 || key == 0) return key;
    uint8_t scan = uint8_t(key >> 8);
    bool alt = mods & (kModAlt | kModMeta), ctrl = mods & kModCtrl, shift = mods & kModShift;
    if (scan >= 0x3B && scan <= 0x44) {
        int n = scan - 0x3B;
        return uint16_t((alt ? 0x68 + n : ctrl ? 0x5E + n : shift ? 0x54 + n : scan) << 8);
    }
    if (scan == 0x85 || scan == 0x86) {
        int n = scan - 0x85;
        return uint16_t((alt ? 0x8B + n : ctrl ? 0x89 + n : shift ? 0x87 + n : scan) << 8);
    }
    struct Cursor {
        uint8_t scan, ctrl, alt;
    };
    static constexpr Cursor kCursor[] = {
        {0x47, 0x77, 0x97}, {0x48, 0x8D, 0x98}, {0x49, 0x84, 0x99}, {0x4B, 0x73, 0x9B},
        {0x4D, 0x74, 0x9D}, {0x4F, 0x75, 0x9F}, {0x50, 0x91, 0xA0}, {0x51, 0x76, 0xA1},
        {0x52, 0x92, 0xA2}, {0x53, 0x93, 0xA3},
    };
    for (const Cursor& c : kCursor)
        if (c.scan == scan && (key & 0xFF) == 0)
            return alt ? uint16_t(c.alt << 8) : ctrl ? uint16_t(c.ctrl << 8) : key;
    return key;
}

void finish_sequence(KeyDecoder* d, uint8_t final, Keys* keys) {
    bool csi = d->state == KeyDecoder::CSI;
    d->state = KeyDecoder::GROUND;
    bool alt_prefix = d->alt_prefix;
    d->alt_prefix = false;
    if (d->bad) return;
    int n = first_param(*d);
    if (n < 0) return;
    int mods = modifiers(*d, csi) | (alt_prefix ? kModAlt : 0);
    uint16_t key;
    if (!csi) {
        key = keypad_key(final);
        // The keypad's digits and signs stay what they type.
        if (key & 0xFF) mods = 0;
    } else if (final == '~') {
        key = tilde_key(n);
    } else if (final == '^' || final == '@') {
        // rxvt: Ctrl (^) and Ctrl+Shift (@) with a key of the ~ form.
        key = tilde_key(n);
        mods |= kModCtrl | (final == '@' ? kModShift : 0);
    } else {
        key = letter_key(final);
    }
    emit(keys, with_modifiers(key, mods));
}

void start_utf8(KeyDecoder* d, uint8_t b, Keys* keys) {
    int need = b >= 0xC2 && b <= 0xDF   ? 1
               : b >= 0xE0 && b <= 0xEF ? 2
               : b >= 0xF0 && b <= 0xF4 ? 3
                                        : 0;
    if (need == 0) {
        meta(keys, b);
        return;
    }
    d->state = KeyDecoder::UTF8;
    d->lead = b;
    d->need = uint8_t(need);
    d->nparams = 0;  // continuation bytes seen
    d->code_point = b & (need == 1 ? 0x1F : need == 2 ? 0x0F : 0x07);
}

void finish_utf8(KeyDecoder* d, Keys* keys) {
    d->state = KeyDecoder::GROUND;
    uint32_t cp = d->code_point;
    uint32_t least = d->lead >= 0xF0 ? 0x10000 : d->lead >= 0xE0 ? 0x800 : 0x80;
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
    int code = cp437_from_unicode(cp);
    if (code >= 0x80) emit(keys, uint16_t(code));
}

// An unfinished UTF-8 character cut short: a lone lead byte was a meta key.
void abandon_utf8(KeyDecoder* d, Keys* keys) {
    d->state = KeyDecoder::GROUND;
    if (d->nparams == 0) meta(keys, d->lead);
}

void ground(KeyDecoder* d, uint8_t b, Keys* keys) {
    if (b == 0x1B) {
        d->state = KeyDecoder::ESC;
    } else if (b >= 0x80) {
        start_utf8(d, b, keys);
    } else {
        emit(keys, ground_key(b));
    }
}

void step(KeyDecoder* d, uint8_t b, Keys* keys) {
    switch (d->state) {
        case KeyDecoder::GROUND:
            ground(d, b, keys);
            return;
        case KeyDecoder::ESC:
            if (b == '[' || b == 'O') {
                d->state = b == '[' ? KeyDecoder::CSI : KeyDecoder::SS3;
                d->nparams = 0;
                d->bad = false;
            } else if (b == 0x1B) {
                // Esc pressed twice, or Alt with a key that sends a sequence
                // (ESC ESC [ 1 8 ~ is Alt+F7): the next byte tells.
                if (d->alt_prefix) emit(keys, BIOS_KEY_ESC);
                d->alt_prefix = true;
            } else {
                // After ESC ESC the first was the Esc key on its own.
                if (d->alt_prefix) emit(keys, BIOS_KEY_ESC);
                d->alt_prefix = false;
                d->state = KeyDecoder::GROUND;
                if (b > 0x20 && b < 0x7F) {
                    emit(keys, bios_alt_key(b));
                } else {
                    emit(keys, BIOS_KEY_ESC);
                    ground(d, b, keys);
                }
            }
            return;
        case KeyDecoder::CSI:
        case KeyDecoder::SS3:
            if (d->state == KeyDecoder::CSI && d->nparams == 0 && b == '[') {
                d->state = KeyDecoder::LINUX_FN;
            } else if (b >= 0x20 && b <= 0x3F) {
                if (d->nparams < sizeof d->params)
                    d->params[d->nparams++] = b;
                else
                    d->bad = true;
            } else if (b >= 0x40 && b <= 0x7E) {
                finish_sequence(d, b, keys);
            } else {
                // Not part of a key sequence: drop what was read, start over.
                d->state = KeyDecoder::GROUND;
                d->alt_prefix = false;
                ground(d, b, keys);
            }
            return;
        case KeyDecoder::LINUX_FN:
            d->state = KeyDecoder::GROUND;
            if (b >= 'A' && b <= 'E')
                emit(keys,
                     with_modifiers(bios_function_key(b - 'A' + 1), d->alt_prefix ? kModAlt : 0));
            else if (b < 0x20 || b >= 0x7F)
                ground(d, b, keys);
            d->alt_prefix = false;
            return;
        case KeyDecoder::UTF8:
            if ((b & 0xC0) != 0x80) {
                abandon_utf8(d, keys);
                ground(d, b, keys);
                return;
            }
            d->code_point = d->code_point << 6 | (b & 0x3F);
            ++d->nparams;
            if (--d->need == 0) finish_utf8(d, keys);
            return;
    }
}

}  // namespace

void key_decoder_feed(KeyDecoder* d, const uint8_t* data, size_t size, int64_t now_us, Keys* keys) {
    key_decoder_timeout(d, now_us, keys);
    for (size_t i = 0; i < size; ++i) step(d, data[i], keys);
    if (size > 0) d->last_byte_us = now_us;
}

int64_t key_decoder_deadline(const KeyDecoder& d) {
    return d.state == KeyDecoder::GROUND ? -1 : d.last_byte_us + KEY_ESC_TIMEOUT_US;
}

void key_decoder_timeout(KeyDecoder* d, int64_t now_us, Keys* keys) {
    if (d->state == KeyDecoder::GROUND || now_us < key_decoder_deadline(*d)) return;
    // ESC ESC and nothing after it that makes a key: the first was Esc.
    if (d->alt_prefix && (d->state == KeyDecoder::ESC || d->nparams == 0)) emit(keys, BIOS_KEY_ESC);
    d->alt_prefix = false;
    switch (d->state) {
        case KeyDecoder::ESC:
            emit(keys, BIOS_KEY_ESC);
            break;
        // ESC [ or ESC O alone: Alt with that key.
        case KeyDecoder::CSI:
        case KeyDecoder::SS3:
            if (d->nparams == 0 && !d->bad)
                emit(keys, bios_alt_key(d->state == KeyDecoder::CSI ? '[' : 'O'));
            break;
        case KeyDecoder::UTF8:
            abandon_utf8(d, keys);
            break;
        default:
            break;
    }
    d->state = KeyDecoder::GROUND;
}

void key_decoder_reset(KeyDecoder* d) {
    *d = KeyDecoder{};
}
