// Function code under construction (see code_buffer.h): labels and jumps are
// resolved when the code is finished, each jump taking its shortest form
// and growing only when its offset does not fit, until nothing moves.
#include "tools/qxc/code_buffer.h"

#include "vm/opcodes.h"

CodeBuffer::Label CodeBuffer::newLabel() {
    labels_.push_back(UINT32_MAX);
    return static_cast<Label>(labels_.size() - 1);
}

void CodeBuffer::place(Label label) { labels_[label] = static_cast<uint32_t>(items_.size()); }

void CodeBuffer::emit(std::initializer_list<uint8_t> bytes) {
    Item it;
    for (uint8_t b : bytes)
        if (it.count < sizeof it.bytes) it.bytes[it.count++] = b;
    items_.push_back(it);
}

void CodeBuffer::addJump(Label target, bool conditional) {
    Item it;
    it.isJump = true;
    it.conditional = conditional;
    it.target = target;
    items_.push_back(it);
}

void CodeBuffer::jump(Label target) { addJump(target, false); }

void CodeBuffer::tjump(Label target) { addJump(target, true); }

namespace {

// Smallest size of a jump that can carry offset.
uint8_t sizeFor(bool forward, bool conditional, uint32_t offset) {
    if (offset <= 31 && (forward || !conditional)) return 1;  // no short backward conditional jump
    if (offset <= 255) return 2;
    return 3;
}

}  // namespace

bool CodeBuffer::finish(std::vector<uint8_t>& out, size_t max, size_t* size) {
    const size_t n = items_.size();
    std::vector<uint32_t> addr(n + 1);
    // The offset jump i carries at the current addresses: forward from the
    // next instruction, backward from the jump itself.
    auto offsetOf = [&](size_t i, bool forward) {
        const uint32_t li = labels_[items_[i].target];
        return forward ? addr[li] - (addr[i] + items_[i].size) : addr[i] - addr[li];
    };
    // Every jump starts at its smallest form for offset 0 (a backward
    // conditional jump has no short form); grow until all offsets fit.
    for (size_t i = 0; i < n; ++i) {
        Item& it = items_[i];
        if (it.isJump) it.size = sizeFor(labels_[it.target] > i, it.conditional, 0);
    }
    for (;;) {
        uint64_t a = 0;
        for (size_t i = 0; i < n; ++i) {
            addr[i] = static_cast<uint32_t>(a > UINT32_MAX ? UINT32_MAX : a);
            a += items_[i].isJump ? items_[i].size : items_[i].count;
        }
        addr[n] = static_cast<uint32_t>(a > UINT32_MAX ? UINT32_MAX : a);
        bool changed = false;
        for (size_t i = 0; i < n; ++i) {
            Item& it = items_[i];
            if (!it.isJump) continue;
            bool forward = labels_[it.target] > i;
            uint8_t need = sizeFor(forward, it.conditional, offsetOf(i, forward));
            if (need > it.size) {
                it.size = need;
                changed = true;
            }
        }
        if (!changed) break;
    }
    if (addr[n] > max) {
        if (size) *size = addr[n];
        return false;
    }
    out.clear();
    out.reserve(addr[n]);
    for (size_t i = 0; i < n; ++i) {
        const Item& it = items_[i];
        if (!it.isJump) {
            out.insert(out.end(), it.bytes, it.bytes + it.count);
            continue;
        }
        bool forward = labels_[it.target] > i;
        uint32_t offset = offsetOf(i, forward);
        uint8_t shortOp, byteOp, wideOp;
        if (forward) {
            shortOp = it.conditional ? qxop::TJUMP_FW_S : qxop::JUMP_FW_S;
            byteOp = it.conditional ? qxop::TJUMP_FW : qxop::JUMP_FW;
            wideOp = it.conditional ? qxop::TJUMP_FW_W : qxop::JUMP_FW_W;
        } else {
            shortOp = qxop::JUMP_BW_S;
            byteOp = it.conditional ? qxop::TJUMP_BW : qxop::JUMP_BW;
            wideOp = it.conditional ? qxop::TJUMP_BW_W : qxop::JUMP_BW_W;
        }
        if (it.size == 1) {
            out.push_back(static_cast<uint8_t>(shortOp | offset));
        } else if (it.size == 2) {
            out.push_back(byteOp);
            out.push_back(static_cast<uint8_t>(offset));
        } else {
            out.push_back(wideOp);
            out.push_back(static_cast<uint8_t>(offset >> 8));
            out.push_back(static_cast<uint8_t>(offset));
        }
    }
    if (size) *size = out.size();
    return true;
}
