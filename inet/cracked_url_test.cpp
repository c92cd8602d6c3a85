#include "inet/cracked_url.h"

#include <gtest/gtest.h>

namespace {

struct crack_case {
    const char16_t* url;
    bool ok;
    inet::service_type service;
    const char16_t* host;
    uint16_t port;
    const char16_t* object;
};

using inet::service_type;

TEST(inet_crack_url, splits_addresses_the_engine_requests) {
    const crack_case cases[] = {
        {u"http://127.0.0.1:8080/startup?key=K&field=startup", true, service_type::http,
         u"127.0.0.1", 8080, u"/startup?key=K&field=startup"},
        {u"http://shop.example/", true, service_type::http, u"shop.example", 80, u"/"},
        {u"http://shop.example", true, service_type::http, u"shop.example", 80, u"/"},
        {u"http://shop.example?key=1", true, service_type::http, u"shop.example", 80, u"/?key=1"},
        {u"HTTPS://Shop.Example/a", true, service_type::https, u"Shop.Example", 443, u"/a"},
        {u"https://shop.example:8443/a/b.zip", true, service_type::https, u"shop.example", 8443,
         u"/a/b.zip"},
        {u"http://[::1]:81/x", true, service_type::http, u"::1", 81, u"/x"},
        {u"http://user:secret@shop.example/x", true, service_type::http, u"shop.example", 80,
         u"/x"},
        {u"http://shop.example/a#part", true, service_type::http, u"shop.example", 80, u"/a"},
        {u"  http://shop.example/a \r\n", true, service_type::http, u"shop.example", 80, u"/a"},
        {u"http://shop.example/a b?c d", true, service_type::http, u"shop.example", 80,
         u"/a%20b?c%20d"},
        {u"http://shop.example/\u00e4\U0001F600", true, service_type::http, u"shop.example", 80,
         u"/%C3%A4%F0%9F%98%80"},
        {u"http://shop.example/a%20b", true, service_type::http, u"shop.example", 80, u"/a%20b"},
        {u"http://shop.example:/x", true, service_type::http, u"shop.example", 80, u"/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url, c.url + std::char_traits<char16_t>::length(c.url)).c_str());
        inet::cracked_url r = inet::crack_url(c.url);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.service, c.service);
        EXPECT_EQ(r.host, c.host);
        EXPECT_EQ(r.port, c.port);
        EXPECT_EQ(r.object, c.object);
        EXPECT_EQ(r.url, c.url);
    }
}

TEST(inet_crack_url, refuses_what_must_not_reach_the_network) {
    const char16_t* bad[] = {
        u"",
        u"   ",
        u"shop.example/startup",
        u"ftp://shop.example/file",  // would be sent as HTTP to an FTP server
        u"file:///etc/passwd",
        u"http://",
        u"http:///path",
        u"http://:80/x",
        u"http://shop.example:0/x",
        u"http://shop.example:65536/x",
        u"http://shop.example:12a/x",
        u"http://shop.example:123456/x",
        u"http://[::1/x",
        u"http://[::1]x/",
        u"http://shop example/x",
    };
    for (const char16_t* url : bad) {
        SCOPED_TRACE(std::string(url, url + std::char_traits<char16_t>::length(url)).c_str());
        EXPECT_FALSE(inet::crack_url(url).ok);
    }
}

}  // namespace
