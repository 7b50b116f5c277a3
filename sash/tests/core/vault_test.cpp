#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "sash/facilities/vault.hpp"

namespace {

TEST(SecretBufferTest, KeepsTheBytesAndComparesThem) {
    std::vector<std::uint8_t> bytes{1, 2, 3, 250};
    auto buffer = sash::SecretBuffer::create(bytes);
    ASSERT_TRUE(buffer) << buffer.error();
    EXPECT_EQ(buffer->size(), 4u);
    EXPECT_TRUE(buffer->equals(bytes));
    EXPECT_FALSE(buffer->equals(std::vector<std::uint8_t>{1, 2, 3, 251}));
    EXPECT_FALSE(buffer->equals(std::vector<std::uint8_t>{1, 2, 3}));
    std::vector<std::uint8_t> seen;
    buffer->read([&](auto data) { seen.assign(data.begin(), data.end()); });
    EXPECT_EQ(seen, bytes);
}

TEST(SecretBufferTest, WritesAndMovesWithoutLosingTheSecret) {
    auto buffer = sash::SecretBuffer::create(std::vector<std::uint8_t>{0, 0});
    ASSERT_TRUE(buffer);
    buffer->write([](auto data) { data[1] = 9; });
    sash::SecretBuffer moved = std::move(buffer).value();
    EXPECT_TRUE(moved.equals(std::vector<std::uint8_t>{0, 9}));
}

TEST(SecretBufferTest, IsInaccessibleBetweenReads) {
    auto buffer = sash::SecretBuffer::create(std::vector<std::uint8_t>{42});
    ASSERT_TRUE(buffer);
    const std::uint8_t* address = nullptr;
    buffer->read([&](auto data) { address = data.data(); });
    // Touching the secret outside read() must fault: the page is no-access.
    EXPECT_DEATH(
        {
            volatile std::uint8_t value = *address;
            (void)value;
        },
        "");
}

TEST(VaultFacilityTest, KeyComesFromTheConfiguredFunction) {
    sash::VaultFacility vault([](const std::string& password) {
        return std::vector<std::uint8_t>(password.rbegin(), password.rend());
    });
    auto key = vault.key_for("abc");
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->equals(std::vector<std::uint8_t>{'c', 'b', 'a'}));
}

} // namespace
