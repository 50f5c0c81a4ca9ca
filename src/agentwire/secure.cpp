// The handshake proofs, the session keys and the sealed frames.
#include "agentwire/secure.h"

#include <sodium.h>

#include <cstring>
#include <string_view>

namespace tobjplat::net {
namespace {

// Each use of the cluster key has its own label, so a proof made for one role does not verify for
// the other, even over the same nonces.
constexpr std::string_view kClientLabel = "tobjnode client";
constexpr std::string_view kAgentLabel = "tobjnode agent";
constexpr std::string_view kSessionLabel = "tobjnode session";
// The derivation takes exactly crypto_kdf_CONTEXTBYTES (8) characters; the extra byte only holds
// the literal's NUL.
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "tobjnode";
// These numbers serve twice, as the subkey ids in the Channel constructor and as the first byte of
// each nonce, so both ends must agree on them.
constexpr uint64_t kClientToAgent = 1;
constexpr uint64_t kAgentToClient = 2;

static_assert(crypto_auth_KEYBYTES == kKeySize && crypto_auth_BYTES == kProofSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kKeySize);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kTagSize);
static_assert(crypto_kdf_KEYBYTES == kKeySize);

// The client's nonce comes first whichever side is calling; swapping the two would give the sides
// different proofs and keys.
std::vector<uint8_t> Transcript(std::string_view label, const Nonce &client, const Nonce &agent) {
    std::vector<uint8_t> bytes(label.begin(), label.end());
    bytes.insert(bytes.end(), client.begin(), client.end());
    bytes.insert(bytes.end(), agent.begin(), agent.end());
    return bytes;
}

std::string_view Label(Role role) { return role == Role::Client ? kClientLabel : kAgentLabel; }

// Direction byte and counter, the rest zero.
void MakeNonce(uint8_t direction, uint64_t counter,
               uint8_t nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES]) {
    std::memset(nonce, 0, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    nonce[0] = direction;
    // The counter fills the last 8 bytes, lowest byte first: in the 24-byte nonce, counter 258
    // puts 02 at index 16 and 01 at index 17.
    for (int i = 0; i < 8; ++i)
        nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES - 8 + i] =
            static_cast<uint8_t>(counter >> (8 * i));
}

} // namespace

// sodium_memzero is used because a plain memset of a dying object may be optimised away. The
// destructor's body is visible only here, so a Secret of another size needs its own instantiation
// line below.
template <size_t N> Secret<N>::~Secret() { sodium_memzero(bytes_.data(), N); }
template class Secret<kKeySize>;

// sodium_init returns 1 when the library is already set up, so repeated calls succeed as well.
bool StartCrypto() { return sodium_init() >= 0; }

Nonce FreshNonce() {
    Nonce nonce;
    randombytes_buf(nonce.data(), nonce.size());
    return nonce;
}

Proof MakeProof(const ClusterKey &key, Role role, const Nonce &client, const Nonce &agent) {
    const std::vector<uint8_t> message = Transcript(Label(role), client, agent);
    Proof proof;
    crypto_auth(proof.data(), message.data(), message.size(), key.data());
    return proof;
}

// `role` is the side that made the proof, not the side checking it, and `proof` must point to
// kProofSize bytes.
bool CheckProof(const ClusterKey &key, Role role, const Nonce &client, const Nonce &agent,
                const uint8_t *proof) {
    const std::vector<uint8_t> message = Transcript(Label(role), client, agent);
    return crypto_auth_verify(proof, message.data(), message.size(), key.data()) == 0;
}

Channel::Channel(const ClusterKey &key, Role role, const Nonce &client, const Nonce &agent) {
    const std::vector<uint8_t> message = Transcript(kSessionLabel, client, agent);
    Secret<kKeySize> session;
    crypto_generichash(session.data(), session.size(), message.data(), message.size(), key.data(),
                       key.size());
    Secret<kKeySize> to_agent;
    Secret<kKeySize> to_client;
    crypto_kdf_derive_from_key(to_agent.data(), to_agent.size(), kClientToAgent, kKdfContext,
                               session.data());
    crypto_kdf_derive_from_key(to_client.data(), to_client.size(), kAgentToClient, kKdfContext,
                               session.data());
    // Both ends derive the same two keys and assign them crosswise, so what one seals with its
    // send key the other opens with its receive key.
    const bool client_side = role == Role::Client;
    send_key_ = client_side ? to_agent : to_client;
    receive_key_ = client_side ? to_client : to_agent;
    send_direction_ = static_cast<uint8_t>(client_side ? kClientToAgent : kAgentToClient);
    receive_direction_ = static_cast<uint8_t>(client_side ? kAgentToClient : kClientToAgent);
}

std::vector<uint8_t> Channel::Seal(const std::vector<uint8_t> &plain) {
    std::vector<uint8_t> bytes(kHeaderSize + plain.size() + kTagSize);
    // The header is written before encryption because it is authenticated as additional data; its
    // length counts the tag as well as the text.
    EncodeHeader(FrameType::Sealed, plain.size() + kTagSize, bytes.data());
    uint8_t nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
    // The counter moves on with every call, so no nonce repeats under this key. Frames must
    // therefore go out in the order they were sealed.
    MakeNonce(send_direction_, sent_++, nonce);
    unsigned long long sealed = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(bytes.data() + kHeaderSize, &sealed, plain.data(),
                                               plain.size(), bytes.data(), kHeaderSize, nullptr,
                                               nonce, send_key_.data());
    return bytes;
}

bool Channel::Open(const Frame &frame, std::vector<uint8_t> *plain) {
    // One failure closes the channel for good, even to later valid frames. The size test also
    // keeps the subtraction below from wrapping around.
    if (broken_ || frame.type != FrameType::Sealed || frame.body.size() < kTagSize) {
        broken_ = true;
        return false;
    }
    uint8_t nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
    MakeNonce(receive_direction_, received_, nonce);
    plain->resize(frame.body.size() - kTagSize);
    unsigned long long opened = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain->data(), &opened, nullptr,
                                                   frame.body.data(), frame.body.size(),
                                                   frame.header, kHeaderSize, nonce,
                                                   receive_key_.data()) != 0) {
        plain->clear();
        broken_ = true;
        return false;
    }
    // Counted only after a successful open, which keeps this number in step with the sender's
    // sent_.
    ++received_;
    return true;
}

} // namespace tobjplat::net
