// The codec of the agent's requests and replies.
#include "agentwire/messages.h"

namespace tobjplat::net {
namespace {

class Writer {
public:
    void U8(uint8_t v) { bytes_.push_back(v); }
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v >> 8));
        U8(static_cast<uint8_t>(v));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v >> 16));
        U16(static_cast<uint16_t>(v));
    }
    void Text(const std::string &text) {
        U16(static_cast<uint16_t>(text.size()));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
    }
    void Bytes(const std::vector<uint8_t> &data) {
        U32(static_cast<uint32_t>(data.size()));
        bytes_.insert(bytes_.end(), data.begin(), data.end());
    }
    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

// Reads fields in order; the first field that runs past the end fails it and
// every later read.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t> &bytes) : bytes_(bytes) {}
    uint8_t U8() {
        if (!Have(1))
            return 0;
        return bytes_[at_++];
    }
    uint16_t U16() {
        const uint16_t high = U8();
        return static_cast<uint16_t>((high << 8) | U8());
    }
    uint32_t U32() {
        const uint32_t high = U16();
        return (high << 16) | U16();
    }
    std::string Text() {
        const size_t size = U16();
        if (size > kMaxText || !Have(size))
            return fail();
        std::string text(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                         bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + size));
        at_ += size;
        return text;
    }
    std::vector<uint8_t> Bytes() {
        const size_t size = U32();
        if (size > kMaxValueData || !Have(size)) {
            ok_ = false;
            return {};
        }
        std::vector<uint8_t> data(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                                  bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + size));
        at_ += size;
        return data;
    }
    // Every field read and nothing left over.
    bool Whole() const { return ok_ && at_ == bytes_.size(); }

private:
    bool Have(size_t n) {
        if (ok_ && bytes_.size() - at_ >= n)
            return true;
        ok_ = false;
        return false;
    }
    std::string fail() {
        ok_ = false;
        return {};
    }

    const std::vector<uint8_t> &bytes_;
    size_t at_ = 0;
    bool ok_ = true;
};

bool KnownOp(uint8_t op) {
    return op >= static_cast<uint8_t>(Op::OpenKey) && op <= static_cast<uint8_t>(Op::QueryPipe);
}

} // namespace

std::vector<uint8_t> EncodeRequest(const Request &request) {
    Writer w;
    w.U8(static_cast<uint8_t>(request.op));
    w.U32(request.key);
    w.U32(request.index);
    w.Text(request.text.substr(0, kMaxText));
    return w.Take();
}

bool DecodeRequest(const std::vector<uint8_t> &bytes, Request *request) {
    Reader r(bytes);
    const uint8_t op = r.U8();
    Request decoded;
    decoded.key = r.U32();
    decoded.index = r.U32();
    decoded.text = r.Text();
    if (!r.Whole() || !KnownOp(op))
        return false;
    decoded.op = static_cast<Op>(op);
    *request = std::move(decoded);
    return true;
}

std::vector<uint8_t> EncodeReply(const Reply &reply) {
    Writer w;
    w.U32(reply.status);
    w.U32(reply.key);
    w.U32(reply.type);
    w.U32(reply.size);
    w.U8(reply.has_data ? 1 : 0);
    w.Bytes(reply.has_data ? reply.data : std::vector<uint8_t>{});
    w.Text(reply.name.substr(0, kMaxText));
    return w.Take();
}

bool DecodeReply(const std::vector<uint8_t> &bytes, Reply *reply) {
    Reader r(bytes);
    Reply decoded;
    decoded.status = r.U32();
    decoded.key = r.U32();
    decoded.type = r.U32();
    decoded.size = r.U32();
    const uint8_t has_data = r.U8();
    decoded.data = r.Bytes();
    decoded.name = r.Text();
    if (!r.Whole() || has_data > 1 || (has_data == 0 && !decoded.data.empty()) ||
        (has_data == 1 && decoded.data.size() != decoded.size))
        return false;
    decoded.has_data = has_data == 1;
    *reply = std::move(decoded);
    return true;
}

} // namespace tobjplat::net
