// The agent's side of the handshake and of the sealed requests.
#include "peer.h"

#include <unistd.h>

#include "agentwire/messages.h"

namespace tobjnode {

using namespace tobjplat::net;

namespace {

// The longest frame of each state: a handshake frame (its body and the version
// and type bytes), or a request.
size_t FrameBound(bool open) { return open ? kMaxRequestFrame : kProofSize + 2; }

} // namespace

// Closes only a relayed pipe. The socket of a request still in flight belongs to ask_, which
// closes it itself.
Peer::~Peer() {
    if (pipe_ >= 0)
        close(pipe_);
}

// Grows once the handshake is done: until then a peer may have no more pending than a header and a
// proof-sized frame.
size_t Peer::InputBound() const { return kHeaderSize + FrameBound(open()); }

// The channel refuses frames out of order, so sealed bytes must go out in the order they were
// sealed. Relayed bytes do not count in served_.
void Peer::SealFromPipe(const uint8_t *data, size_t size, std::vector<uint8_t> *out) {
    const std::vector<uint8_t> sealed = channel_->Seal({data, data + size});
    out->insert(out->end(), sealed.begin(), sealed.end());
}

void Peer::SealReply(const Reply &reply, std::vector<uint8_t> *out) {
    const std::vector<uint8_t> sealed = channel_->Seal(EncodeReply(reply));
    out->insert(out->end(), sealed.begin(), sealed.end());
    ++served_;
}

void Peer::ReadAsk(std::vector<uint8_t> *out) {
    Reply reply;
    if (!ask_->Read(&reply, &pipe_))
        return;
    // On a successful ConnectPipe, Read has moved the socket into pipe_ and given up its own hold,
    // so this reset does not close the pipe. In other cases it closes the socket.
    ask_.reset();
    SealReply(reply, out);
}

void Peer::ExpireAsk(std::vector<uint8_t> *out) {
    SealReply(ask_->Expired(), out);
    ask_.reset();
}

// The state follows from the members: no hello_ expects the hello, hello_ without channel_ expects
// the key proof, and with channel_ each frame must open. False means the connection must close.
bool Peer::Handle(const Frame &frame, std::vector<uint8_t> *out, std::string *why) {
    if (channel_) {
        std::vector<uint8_t> plain;
        if (!channel_->Open(frame, &plain)) {
            *why = "a frame that does not open (forged, replayed or out of order)";
            return false;
        }
        // While relaying, the plain bytes are not decoded as a request; they only queue for the
        // pipe.
        if (pipe_ >= 0) {
            to_pipe_.insert(to_pipe_.end(), plain.begin(), plain.end());
            return true;
        }
        Request request;
        if (!DecodeRequest(plain, &request)) {
            *why = "a malformed request";
            return false;
        }
        if (request.op != Op::QueryPipe && request.op != Op::ConnectPipe) {
            SealReply(keys_->Serve(request), out);
            return true;
        }
        // A started request leaves `out` empty; ask_ itself then stops Take until ReadAsk or
        // ExpireAsk clears it. One that fails to start is answered here.
        ask_ = std::make_unique<PipeAsk>();
        Reply at_once;
        if (!ask_->Start(request, &at_once)) {
            ask_.reset();
            SealReply(at_once, out);
        }
        return true;
    }
    if (!hello_) {
        if (frame.type != FrameType::Hello) {
            *why = "handshake failed: the first frame is no hello";
            return false;
        }
        std::copy(frame.body.begin(), frame.body.end(), client_.begin());
        // A new nonce for each connection keeps a proof recorded on an earlier one from fitting
        // this one.
        agent_ = FreshNonce();
        hello_ = true;
        const std::vector<uint8_t> challenge =
            EncodeFrame(FrameType::Challenge, agent_.data(), agent_.size());
        out->insert(out->end(), challenge.begin(), challenge.end());
        return true;
    }
    if (frame.type != FrameType::ClientProof) {
        *why = "handshake failed: a frame other than the key proof";
        return false;
    }
    // Checked before the agent makes its own proof, so a peer without the key gets nothing but the
    // challenge.
    if (!CheckProof(key_, Role::Client, client_, agent_, frame.body.data())) {
        *why = "handshake failed: the peer does not prove the cluster key";
        return false;
    }
    const Proof proof = MakeProof(key_, Role::Agent, client_, agent_);
    const std::vector<uint8_t> answer = EncodeFrame(FrameType::AgentProof, proof.data(), proof.size());
    out->insert(out->end(), answer.begin(), answer.end());
    // From here open() is true, the larger frame bound applies and the next frame must be sealed.
    // The agent's proof above still goes out unsealed.
    channel_.emplace(key_, Role::Agent, client_, agent_);
    keys_ = std::make_unique<KeyTable>();
    return true;
}

bool Peer::Take(std::vector<uint8_t> *in, std::vector<uint8_t> *out, std::string *why) {
    size_t at = 0;
    bool ok = true;
    // With a hello and a proof both in `in`, the first call answers the hello and stops; the proof
    // waits until the caller has emptied `out` and calls again.
    while (ok && out->empty() && to_pipe_.empty() && !ask_) {
        Frame frame;
        size_t used = 0;
        const Decode result =
            DecodeFrame(in->data() + at, in->size() - at, FrameBound(open()), &frame, &used, why);
        if (result == Decode::NeedMore)
            break;
        if (result == Decode::Bad) {
            ok = false;
            break;
        }
        at += used;
        ok = Handle(frame, out, why);
    }
    // Erased once for all frames taken. With two 50-byte requests pending and the first answered,
    // `at` is 50 and the second moves to the front; an incomplete frame stays likewise.
    in->erase(in->begin(), in->begin() + static_cast<std::ptrdiff_t>(at));
    return ok;
}

} // namespace tobjnode
