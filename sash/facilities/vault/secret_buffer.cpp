#include <algorithm>
#include <utility>

#include <sodium.h>

#include "sash/facilities/vault.hpp"

namespace sash {

namespace {
bool sodium_ready() {
    // sodium_init is safe to call repeatedly; it initialises the library once.
    return sodium_init() >= 0;
}
} // namespace

Result<SecretBuffer> SecretBuffer::create(std::span<const std::uint8_t> bytes) {
    if (!sodium_ready())
        return make_error("the secure memory library could not be initialised");
    // A zero-sized secret still gets a guarded allocation of its own.
    auto* data = static_cast<std::uint8_t*>(sodium_malloc(bytes.empty() ? 1 : bytes.size()));
    if (!data)
        return make_error("could not allocate guarded memory for a secret");
    sodium_mlock(data, bytes.empty() ? 1 : bytes.size());
    std::copy(bytes.begin(), bytes.end(), data);
    sodium_mprotect_noaccess(data);
    return SecretBuffer(data, bytes.size());
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
    // The other buffer moves into a local that then takes this one's old
    // memory and releases it as it goes; a self-move ends where it began.
    SecretBuffer taken(std::move(other));
    std::swap(m_data, taken.m_data);
    std::swap(m_size, taken.m_size);
    return *this;
}

SecretBuffer::~SecretBuffer() {
    if (!m_data)
        return;
    // sodium_free wipes the memory and unlocks it before releasing it.
    sodium_mprotect_readwrite(m_data);
    sodium_memzero(m_data, m_size);
    sodium_munlock(m_data, m_size == 0 ? 1 : m_size);
    sodium_free(m_data);
}

void SecretBuffer::read(const std::function<void(std::span<const std::uint8_t>)>& reader) const {
    sodium_mprotect_readonly(m_data);
    try {
        reader(std::span<const std::uint8_t>(m_data, m_size));
    } catch (...) {
        sodium_mprotect_noaccess(m_data);
        throw;
    }
    sodium_mprotect_noaccess(m_data);
}

void SecretBuffer::write(const std::function<void(std::span<std::uint8_t>)>& writer) {
    sodium_mprotect_readwrite(m_data);
    try {
        writer(std::span<std::uint8_t>(m_data, m_size));
    } catch (...) {
        sodium_mprotect_noaccess(m_data);
        throw;
    }
    sodium_mprotect_noaccess(m_data);
}

bool SecretBuffer::equals(std::span<const std::uint8_t> other) const {
    if (other.size() != m_size)
        return false;
    bool same = false;
    read([&](std::span<const std::uint8_t> mine) {
        same = m_size == 0 || sodium_memcmp(mine.data(), other.data(), m_size) == 0;
    });
    return same;
}

Result<SecretBuffer> VaultFacility::key_for(const std::string& password) const {
    auto key = m_key_from_password(password);
    auto buffer = SecretBuffer::create(key);
    sodium_memzero(key.data(), key.size());
    return buffer;
}

} // namespace sash
