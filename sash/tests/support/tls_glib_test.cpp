// WebKitGTK checks certificates through GLib's TLS backend (GnuTLS), which is
// stricter about certificate profiles than OpenSSL in places; the test CA must
// satisfy both.

#include "sash_test/server.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "sash/glib_ptr.hpp"

namespace {

using sash::GErrorPtr;
using sash::GRef;
using sash::out_ptr;
using sash_test::Certificate;
using sash_test::Exchange;
using sash_test::Request;
using sash_test::TestCa;
using sash_test::TestServer;
using sash_test::Tls;

// One row of the suite: the name used in test names and output, the certificate the server
// presents, and whether GLib's handshake must succeed.
struct GlibCase {
    const char* name;
    Certificate certificate;
    bool accepted;
};

// gtest finds this by argument lookup and prints a row by its name in failure messages.
void PrintTo(const GlibCase& row, std::ostream* out) {
    *out << row.name;
}

class GlibTls : public testing::TestWithParam<GlibCase> {};

TEST_P(GlibTls, AcceptsOnlyTheTrustedCertificate) {
    const GlibCase& row = GetParam();
    // Every request gets 200 with the body "through glib", which the end of the test checks.
    TestServer server(
        {.tls = Tls::On, .certificate = row.certificate, .handler = [](const Request&, Exchange& exchange) {
             exchange.respond(200, {}, "through glib");
         }});

    GErrorPtr error;
    // Once set on the connection, this database is the one the handshake consults, so only the
    // test CA can vouch for the server.
    auto database = GRef<GTlsDatabase>::adopt(
        g_tls_file_database_new(TestCa::global().ca_file().c_str(), out_ptr(error)));
    // The message after an assertion is only evaluated when it fails, and then error has been set.
    ASSERT_TRUE(database) << error->message;
    auto client = GRef<GSocketClient>::adopt(g_socket_client_new());
    // A proxy from the environment must not come between the test and 127.0.0.1.
    g_socket_client_set_enable_proxy(client.get(), FALSE);
    // A plain TCP connection comes first; the TLS client wraps it afterwards.
    auto plain = GRef<GSocketConnection>::adopt(
        g_socket_client_connect_to_host(client.get(), "127.0.0.1", server.port(), nullptr, out_ptr(error)));
    ASSERT_TRUE(plain) << error->message;
    // The server's certificate name is checked against this identity.
    auto identity = GRef<GSocketConnectable>::adopt(g_network_address_new("127.0.0.1", server.port()));
    auto tls = GRef<GIOStream>::adopt(
        g_tls_client_connection_new(G_IO_STREAM(plain.get()), identity.get(), out_ptr(error)));
    ASSERT_TRUE(tls) << error->message;
    g_tls_connection_set_database(G_TLS_CONNECTION(tls.get()), database.get());

    bool shaken = g_tls_connection_handshake(G_TLS_CONNECTION(tls.get()), nullptr, out_ptr(error));
    // A successful handshake leaves error empty, so the fallback text is printed when an untrusted
    // row is wrongly accepted.
    ASSERT_EQ(shaken, row.accepted) << (error ? error->message : "handshake succeeded");
    if (!shaken) {
        return;
    }
    // "Connection: close" makes the server end the stream after its reply, which lets the read
    // loop stop at end of stream.
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_TRUE(g_output_stream_write_all(g_io_stream_get_output_stream(tls.get()), request.data(),
                                          request.size(), nullptr, nullptr, out_ptr(error)));
    std::string reply;
    char buffer[4096];
    gssize count;
    // The loop reads until 0 (end of stream) or -1 (error).
    while ((count = g_input_stream_read(g_io_stream_get_input_stream(tls.get()), buffer, sizeof buffer,
                                        nullptr, out_ptr(error))) > 0) {
        reply.append(buffer, static_cast<std::size_t>(count));
    }
    // A count of -1 here means the read failed rather than ended.
    EXPECT_EQ(count, 0) << (error ? error->message : "");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(reply.ends_with("\r\n\r\nthrough glib"));
}

// The lambda turns each row's name into the last part of the test name, such as ".../Trusted".
INSTANTIATE_TEST_SUITE_P(Certificates, GlibTls,
                         testing::Values(GlibCase{"Trusted", Certificate::Trusted, true},
                                         GlibCase{"Untrusted", Certificate::Untrusted, false},
                                         GlibCase{"WrongName", Certificate::WrongName, false}),
                         [](const testing::TestParamInfo<GlibCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
