// The gateway's command-line and file inputs: broker URLs, bus names (which become a topic
// level, so nothing in them may reach another bus's topics) and the credentials file.
#include "cli.h"
#include "gateway_config.h"

#include "error_of.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

using namespace kivo::tools;
using kivo::tools::tests::ErrorOf;

// ParseBrokerUrl either fills Host, Port and Tls or throws UsageError, so the good table checks
// all three fields and the bad one needs only the exception.
TEST(GatewayConfig, BrokerUrls) {
    struct Case {
        const char* Url;
        const char* Host;
        int Port;
        bool Tls;
    };
    // Without a port the scheme decides: 1883 for mqtt, 8883 for mqtts. A lone trailing slash is
    // dropped, and the brackets of an IPv6 address are not part of Host, so [::1]:1884 gives ::1
    // and 1884.
    const Case good[] = {
        {"mqtt://127.0.0.1:1883", "127.0.0.1", 1883, false},
        {"mqtt://broker.example", "broker.example", 1883, false},
        {"mqtts://broker.example", "broker.example", 8883, true},
        {"mqtts://h:18884/", "h", 18884, true},
        {"mqtt://[::1]:1884", "::1", 1884, false},
        {"mqtts://[fe80::1]", "fe80::1", 8883, true},
    };
    for (const Case& c : good) {
        SCOPED_TRACE(c.Url);
        const BrokerAddress a = ParseBrokerUrl(c.Url);
        EXPECT_EQ(a.Host, c.Host);
        EXPECT_EQ(a.Port, c.Port);
        EXPECT_EQ(a.Tls, c.Tls);
    }
    // A scheme is required, the host may not be empty, and a colon must be followed by a port; 0
    // and 65536 lie just outside the accepted range. User info and a path are refused rather than
    // ignored, and after a closing bracket only a port or the end may follow.
    const char* bad[] = {
        "127.0.0.1:1883",    "http://h",   "mqtt://",        "mqtt://:1883",
        "mqtt://h:",         "mqtt://h:0", "mqtt://h:65536", "mqtt://h:x",
        "mqtt://u:secret@h", "mqtt://h/x", "mqtt://[::1",    "mqtt://[::1]x",
    };
    for (const char* url : bad)
        EXPECT_THROW(ParseBrokerUrl(url), UsageError) << url;
}

TEST(GatewayConfig, BusNamesStayOneTopicLevel) {
    // Spaces and well-formed non-ASCII characters are allowed; a name is not limited to identifier
    // characters.
    for (const char* name : {"b1", "hall-3_west", "Halle Süd", "x"})
        EXPECT_NO_THROW(CheckBusName(name)) << name;
    // A slash would split the name into two topic levels, while + and # are MQTT wildcards,
    // refused even inside a longer name. The elements are std::string so that the entry built with
    // length 3 keeps its NUL; read as a C string it would be the valid name "a".
    const std::string bad[] = {
        "",
        "a/b",
        "/",
        "+",
        "#",
        "a+",
        "line#2",
        std::string("a\0b", 3),
        "a\nb",
        "\x7f",
        "\xff",
        "\xc3",
        "\xc0\xaf",     // invalid and overlong UTF-8
        "\xed\xa0\x80", // a UTF-16 surrogate
        std::string(MaxBusNameBytes + 1, 'a'),
    };
    for (const std::string& name : bad)
        EXPECT_THROW(CheckBusName(name), UsageError) << name;
    // The limit counts bytes, not characters, and is inclusive: this length passes, one more is
    // refused above.
    EXPECT_NO_THROW(CheckBusName(std::string(MaxBusNameBytes, 'a')));
    EXPECT_EQ(TopicsFor("b1").Send, "kivo/b1/send");
    EXPECT_EQ(TopicsFor("b1").Results, "kivo/b1/results");
}

TEST(GatewayConfig, FileContents) {
    // The text mixes what an edited file may hold: a comment, an empty line, uneven spaces, one
    // CRLF ending and a last line without a newline. The password line splits at its first '=',
    // then loses the blanks and the carriage return around the value, which leaves "p = w#rd".
    const GatewayCredentials c = ParseGatewayConfig("# the gateway of hall 3\n"
                                                    "username = gw-b1\n"
                                                    "\n"
                                                    "  password=  p = w#rd  \r\n"
                                                    "cafile = /etc/kivo/ca.pem\n"
                                                    "certfile=/etc/kivo/gw.pem\n"
                                                    "keyfile=/etc/kivo/gw.key",
                                                    "gw.conf");
    EXPECT_EQ(c.Username, "gw-b1");
    EXPECT_EQ(c.Password, "p = w#rd"); // the rest of the line: '=' and '#' are no syntax there
    EXPECT_EQ(c.CaFile, "/etc/kivo/ca.pem");
    EXPECT_EQ(c.CertFile, "/etc/kivo/gw.pem");
    EXPECT_EQ(c.KeyFile, "/etc/kivo/gw.key");
    for (const char* bad : {"user = x\n", "username x\n"}) {
        try {
            ParseGatewayConfig(std::string("# ok\n") + bad, "gw.conf");
            ADD_FAILURE() << bad;
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find("gw.conf:2"), std::string::npos) << e.what();
        }
    }
}

// Settings beside the credentials: only the keys the command names, each once, kept as text;
// the credentials-only reader still refuses them.
TEST(GatewayConfig, SettingsBesideTheCredentials) {
    // The order matters: the unknown-key message below lists these after the five credential keys.
    const std::vector<std::string> keys{"device", "broker", "baud"};
    const GatewayConfig c = ParseGatewayConfig(
        "device = /dev/serial/by-id/usb-x\nusername = gw\nbaud = 19200\n", "gw.conf", keys);
    EXPECT_EQ(c.Credentials.Username, "gw");
    // Comparing the whole map also shows what must be absent: username went to Credentials, and
    // the allowed but unused broker gets no empty entry.
    EXPECT_EQ(c.Settings, (std::map<std::string, std::string>{{"device", "/dev/serial/by-id/usb-x"},
                                                              {"baud", "19200"}}));
    const struct {
        const char* Text;
        const char* Message;
    } bad[] = {
        {"baud = 1\nbaud = 2\n", "gw.conf:2: 'baud' given more than once"},
        {"colour = red\n", "gw.conf:1: unknown key 'colour' (username, password, cafile, "
                           "certfile, keyfile, device, broker, baud)"},
    };
    for (const auto& b : bad)
        EXPECT_EQ(ErrorOf<UsageError>([&] { ParseGatewayConfig(b.Text, "gw.conf", keys); }),
                  b.Message);
    // Without the keys argument even baud, accepted above, is an unknown key.
    EXPECT_NE(ErrorOf<UsageError>([] {
                  ParseGatewayConfig("baud = 1\n", "gw.conf");
              }).find("unknown key 'baud'"),
              std::string::npos);
}

TEST(GatewayConfig, FileMustBePrivate) {
    // Mode and user ids are plain arguments, so these cases need no file and give the same result
    // whoever runs the test. An empty result means the file is acceptable.
    const uid_t me = 1000;
    EXPECT_EQ(ConfigPermissionProblem(0600, me, me), "");
    EXPECT_EQ(ConfigPermissionProblem(0400, me, me), "");
    // Any one permission for group or others is enough to refuse, be it read (0640, 0604), write
    // (0620, 0602) or execute (0610).
    for (const mode_t mode : {0640, 0604, 0644, 0620, 0602, 0610})
        EXPECT_NE(ConfigPermissionProblem(mode, me, me), "") << std::oct << mode;
    // Two different ids are a problem even when the mode is right.
    EXPECT_NE(ConfigPermissionProblem(0600, 0, me), "");

    // On a real file: the check runs on what was opened.
    char path[] = "/tmp/kivo-gateway-conf-XXXXXX";
    // mkstemp writes the chosen name over the X's, so path has to be a writable array.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Each of the two lines is 13 bytes long, 26 together; the literal's closing NUL stays out of
    // the file.
    ASSERT_EQ(write(fd, "username = u\npassword = p\n", 26), 26);
    close(fd);
    ASSERT_EQ(chmod(path, 0644), 0);
    try {
        ReadGatewayConfig(path);
        ADD_FAILURE() << "a world-readable file was taken";
    } catch (const Failure& e) {
        EXPECT_NE(std::string(e.what()).find("chmod 600"), std::string::npos) << e.what();
    }
    // Only the mode changes between the two reads, so it alone decides between refusal and
    // success.
    ASSERT_EQ(chmod(path, 0600), 0);
    EXPECT_EQ(ReadGatewayConfig(path).Password, "p");
    unlink(path);
}

TEST(GatewayConfig, EnvironmentFillsOnlyWhatTheFileLacks) {
    setenv("KIVO_MQTT_USERNAME", "env-user", 1);
    setenv("KIVO_MQTT_PASSWORD", "env-pass", 1);
    // Password stays empty, and empty is what counts as lacking; the username is set in both
    // places to show that the file wins.
    GatewayCredentials fromFile;
    fromFile.Username = "file-user";
    AddEnvironmentCredentials(fromFile);
    EXPECT_EQ(fromFile.Username, "file-user");
    EXPECT_EQ(fromFile.Password, "env-pass");
    // The environment belongs to the whole process, so the variables must go before other tests
    // run. EXPECT instead of ASSERT above lets a failed comparison still get here.
    unsetenv("KIVO_MQTT_USERNAME");
    unsetenv("KIVO_MQTT_PASSWORD");
}
