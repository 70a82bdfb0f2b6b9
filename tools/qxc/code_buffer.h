// Function code under construction: instructions plus jumps to labels. The
// jump forms (short, one-byte, two-byte offset) are chosen when the code is
// finished, growing a jump only when its offset does not fit.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class CodeBuffer {
public:
    using Label = uint32_t;

    Label newLabel();
    void place(Label label);  // the label marks the next instruction

    void emit(std::initializer_list<uint8_t> bytes);  // one instruction, at most 6 bytes
    void op(uint8_t opcode) { emit({opcode}); }
    void op(uint8_t opcode, uint8_t a) { emit({opcode, a}); }
    void op(uint8_t opcode, uint8_t a, uint8_t b) { emit({opcode, a, b}); }
    void op(uint8_t opcode, uint8_t a, uint8_t b, uint8_t c) { emit({opcode, a, b, c}); }
    void opWide(uint8_t opcode, uint16_t a) {
        emit({opcode, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)});
    }
    void jump(Label target);   // unconditional
    void tjump(Label target);  // pops the top; jumps when it is false or invalid

    // Lays the code out and writes it. False when it would exceed max bytes
    // (*size then holds the size it would have).
    bool finish(std::vector<uint8_t>& out, size_t max, size_t* size);

private:
    struct Item {
        uint8_t count = 0;     // bytes held (plain instruction)
        uint8_t bytes[6] = {};
        bool isJump = false;
        bool conditional = false;
        uint8_t size = 0;      // current size of a jump
        Label target = 0;
    };
    void addJump(Label target, bool conditional);

    std::vector<Item> items_;
    std::vector<uint32_t> labels_;  // label -> index of the item it precedes
};
