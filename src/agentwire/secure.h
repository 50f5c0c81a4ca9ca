// The handshake and the sealing of the node agent's protocol (libsodium).
//
// Handshake, with K the 32-byte cluster key:
//   client -> agent  Hello        Nc (32 fresh random bytes)
//   agent  -> client Challenge    Na (32 fresh random bytes)
//   client -> agent  ClientProof  crypto_auth(K, "tobjnode client" | Nc | Na)
//   agent  -> client AgentProof   crypto_auth(K, "tobjnode agent"  | Nc | Na)
// The agent answers a stranger with nothing but its nonce: a wrong proof ends
// the connection. Both sides then derive one key per direction:
//   S = crypto_generichash(key K, "tobjnode session" | Nc | Na)
//   client->agent = crypto_kdf_derive_from_key(1, "tobjnode", S), agent->client: 2
// and every later frame is Sealed: crypto_aead_xchacha20poly1305_ietf over the
// request or reply, the frame header as additional data, and the nonce made of
// the direction byte and a 64-bit counter that both sides count from 0. A frame
// replayed, dropped, reordered or sent back the other way fails to open.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "agentwire/frame.h"

namespace tobjplat::net {

inline constexpr size_t kKeySize = 32;

// Bytes of secret material, wiped when they go.
template <size_t N> class Secret {
public:
    Secret() = default;
    ~Secret();
    Secret(const Secret &other) : bytes_(other.bytes_) {}
    Secret &operator=(const Secret &other) {
        bytes_ = other.bytes_;
        return *this;
    }
    uint8_t *data() { return bytes_.data(); }
    const uint8_t *data() const { return bytes_.data(); }
    static constexpr size_t size() { return N; }

private:
    std::array<uint8_t, N> bytes_{};
};

using ClusterKey = Secret<kKeySize>;
using Nonce = std::array<uint8_t, kNonceSize>;
using Proof = std::array<uint8_t, kProofSize>;

enum class Role : uint8_t { Client = 1, Agent = 2 };

// False when libsodium cannot start (no source of randomness).
bool StartCrypto();

Nonce FreshNonce();
// The proof that the side of `role` holds `key`, over both nonces.
Proof MakeProof(const ClusterKey &key, Role role, const Nonce &client, const Nonce &agent);
// In constant time.
bool CheckProof(const ClusterKey &key, Role role, const Nonce &client, const Nonce &agent,
                const uint8_t *proof);

// The sealed channel of one connection, from the side of `role`.
class Channel {
public:
    Channel(const ClusterKey &key, Role role, const Nonce &client, const Nonce &agent);

    // The wire bytes of a Sealed frame holding `plain`.
    std::vector<uint8_t> Seal(const std::vector<uint8_t> &plain);
    // Opens a Sealed frame from the other side; false when it is forged,
    // replayed or out of order (the channel is then of no further use).
    bool Open(const Frame &frame, std::vector<uint8_t> *plain);

private:
    Secret<kKeySize> send_key_;
    Secret<kKeySize> receive_key_;
    uint8_t send_direction_ = 0;
    uint8_t receive_direction_ = 0;
    uint64_t sent_ = 0;
    uint64_t received_ = 0;
    bool broken_ = false;
};

} // namespace tobjplat::net
