#pragma once
// The encrypted secret vault. Its secrets live in guarded memory: pages of
// their own with guard pages around them, locked out of swap, switched to no
// access whenever they are not being read or written, wiped on release.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sash/facility.hpp"
#include "sash/result.hpp"

namespace sash {

class SecretBuffer {
  public:
    static Result<SecretBuffer> create(std::span<const std::uint8_t> bytes);
    SecretBuffer(SecretBuffer&& other) noexcept;
    SecretBuffer& operator=(SecretBuffer&& other) noexcept;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    ~SecretBuffer();

    std::size_t size() const { return m_size; }

    // Opens the buffer read-only for the call, then closes it again.
    void read(const std::function<void(std::span<const std::uint8_t>)>& reader) const;
    // Opens the buffer read-write for the call, then closes it again.
    void write(const std::function<void(std::span<std::uint8_t>)>& writer);
    // Constant-time comparison with other bytes.
    bool equals(std::span<const std::uint8_t> other) const;

  private:
    SecretBuffer(std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

// Turns a password into the key material of a vault.
using VaultKeyFunction = std::function<std::vector<std::uint8_t>(const std::string& password)>;

class VaultFacility final : public Facility {
  public:
    explicit VaultFacility(VaultKeyFunction key_from_password)
        : m_key_from_password(std::move(key_from_password)) {}
    std::string_view name() const override { return "vault"; }

    // The key of a vault opened with this password, held in guarded memory.
    Result<SecretBuffer> key_for(const std::string& password) const;

  private:
    VaultKeyFunction m_key_from_password;
};

} // namespace sash
