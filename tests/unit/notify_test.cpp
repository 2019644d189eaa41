// The notify options and the forms a page event is sent in: the program's
// words and environment, the JSON object, the syslog line, the time.
#include "platform/sysop/notify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/machine_config.h"

namespace {

PcPageEvent event(PcPageOutcome outcome) {
    return PcPageEvent{PC_PAGE_EMERGENCY,       outcome, 2, "Jo \"Q\" O'Neil",
                       "why \\ $(x) \x82t\xe9", "GAP"};
}

std::string value_of(const std::vector<std::string>& env, const std::string& name) {
    for (const std::string& e : env)
        if (e.compare(0, name.size() + 1, name + "=") == 0) return e.substr(name.size() + 1);
    return "(absent)";
}

}  // namespace

TEST(Notify, ProgramsAreSplitIntoWordsAsAShellSplitsWithoutExpanding) {
    struct Case {
        const char* text;
        std::vector<std::string> words;  // empty: refused
    } cases[] = {
        {"notify-send  -u critical", {"notify-send", "-u", "critical"}},
        {"/bin/page 'two words' \"and $HOME\" `id`",
         {"/bin/page", "two words", "and $HOME", "`id`"}},
        {"a\\ b c\\'d", {"a b", "c'd"}},
        {"x \"q\\\"uote \\$ \\n\"", {"x", "q\"uote $ \\n"}},
        {"x 'it''s' \"\"", {"x", "its", ""}},
        {"x 'open", {}},
        {"x \"open", {}},
        {"x \\", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> words;
        std::string error;
        EXPECT_EQ(notify_split_words(c.text, &words, &error), !c.words.empty()) << error;
        if (!c.words.empty()) {
            EXPECT_EQ(words, c.words);
        }
    }
}

TEST(Notify, TheOptionsAndTheirMessages) {
    MachineConfig c;
    std::string error;
    EXPECT_TRUE(notify_set_target(&c.notify, "syslog", &error));
    EXPECT_TRUE(notify_set_target(&c.notify, "/usr/bin/page -n 'node one'", &error));
    EXPECT_TRUE(c.notify.syslog);
    ASSERT_EQ(c.notify.programs.size(), 1u);
    EXPECT_EQ(c.notify.programs[0], (std::vector<std::string>{"/usr/bin/page", "-n", "node one"}));
    EXPECT_FALSE(notify_set_target(&c.notify, "  ", &error));
    EXPECT_FALSE(notify_set_target(&c.notify, "x 'y", &error));
    EXPECT_EQ(error, "--notify: a single quote without its end in x 'y");
    EXPECT_TRUE(notify_set_timeout(&c.notify, "5", &error));
    EXPECT_EQ(c.notify.program_limit_s, 5);
    for (const char* bad : {"0", "-1", "3601", "5s", ""})
        EXPECT_FALSE(notify_set_timeout(&c.notify, bad, &error)) << bad;
    EXPECT_EQ(notify_host(c.notify), [] {
        char name[256] = "";
        gethostname(name, sizeof name);
        return std::string(name);
    }());
    EXPECT_TRUE(notify_set_host_name(&c.notify, "bbs-b", &error));
    EXPECT_EQ(notify_host(c.notify), "bbs-b");
    for (std::string bad : {std::string(), std::string(65, 'x'), std::string("a\nb")})
        EXPECT_FALSE(notify_set_host_name(&c.notify, bad, &error)) << bad;
}

TEST(Notify, BrokerUrlsAndNoMessageShowsThePassword) {
    struct Case {
        const char* url;
        bool ok;
        const char *host = "", *user = "", *password = "", *topic = "";
        int port = 0;
    } cases[] = {
        {"mqtt://broker.lan/bbs", true, "broker.lan", "", "", "bbs", 1883},
        {"mqtt://sysop:pa%40ss:w0rd@10.0.0.2:8883/bbs/pages", true, "10.0.0.2", "sysop",
         "pa@ss:w0rd", "bbs/pages", 8883},
        {"mqtt://sysop@[::1]:1884/t", true, "::1", "sysop", "", "t", 1884},
        {"mqtt://u:s3cret@host:99999/t", false, "", "", "", "", 0},
        {"mqtt://u:s3cret@host:/t", false, "", "", "", "", 0},
        {"mqtt://u:s3cret@host", false, "", "", "", "", 0},
        {"mqtt://u:s3cret@host/", false, "", "", "", "", 0},
        {"mqtt://u:s3cret@host/a/+/b", false, "", "", "", "", 0},
        {"mqtt://u:s3cret@/t", false, "", "", "", "", 0},
        {"mqtts://u:s3cret@host/t", false, "", "", "", "", 0},
        {"mqtt://:s3cret@host/t", false, "", "", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        MachineConfig config;
        std::string error;
        EXPECT_EQ(notify_set_mqtt(&config.notify, c.url, &error), c.ok) << error;
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
        if (!c.ok) continue;
        EXPECT_EQ(config.notify.mqtt_host, c.host);
        EXPECT_EQ(config.notify.mqtt_user, c.user);
        EXPECT_EQ(config.notify.mqtt_password, c.password);
        EXPECT_EQ(config.notify.mqtt_topic, c.topic);
        EXPECT_EQ(config.notify.mqtt_port, c.port);
    }
}

TEST(Notify, ThePasswordFileGivesItsFirstLineAndMustNotMeetAnotherPassword) {
    char path[] = "/tmp/yarrow-pw-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "pass word\r\nsecond\n", 18), 18);
    close(fd);
    MachineConfig c;
    std::string error;
    EXPECT_TRUE(notify_set_mqtt(&c.notify, "mqtt://sysop@host/t", &error));
    EXPECT_TRUE(notify_set_mqtt_password_file(&c.notify, path, &error));
    EXPECT_EQ(c.notify.mqtt_password, "pass word");
    EXPECT_TRUE(notify_check(c.notify, &error));

    MachineConfig both;
    notify_set_mqtt(&both.notify, "mqtt://sysop:other@host/t", &error);
    notify_set_mqtt_password_file(&both.notify, path, &error);
    EXPECT_FALSE(notify_check(both.notify, &error));
    MachineConfig no_user;
    notify_set_mqtt(&no_user.notify, "mqtt://host/t", &error);
    notify_set_mqtt_password_file(&no_user.notify, path, &error);
    EXPECT_FALSE(notify_check(no_user.notify, &error));
    unlink(path);
    EXPECT_FALSE(notify_set_mqtt_password_file(&c.notify, path, &error));
    EXPECT_EQ(error,
              std::string("--notify-mqtt-password-file: ") + path + ": No such file or directory");
}

TEST(Notify, TheEnvironmentCarriesTheFactsByteForByteAndDropsInheritedOnes) {
    char keep[] = "PATH=/bin", old[] = "YARROW_OUTCOME=stale", home[] = "HOME=/home/sysop";
    char* inherited[] = {keep, old, home, nullptr};
    auto start = notify_environment(notify_facts(event(PC_PAGE_STARTED), "T", "bbs-b"), inherited);
    EXPECT_EQ(value_of(start, "PATH"), "/bin");
    EXPECT_EQ(value_of(start, "HOME"), "/home/sysop");
    EXPECT_EQ(value_of(start, "YARROW_EVENT"), "page");
    EXPECT_EQ(value_of(start, "YARROW_KIND"), "emergency");
    EXPECT_EQ(value_of(start, "YARROW_OUTCOME"), "(absent)") << "not inherited either";
    EXPECT_EQ(value_of(start, "YARROW_NODE"), "2");
    EXPECT_EQ(value_of(start, "YARROW_HOST"), "bbs-b");
    EXPECT_EQ(value_of(start, "YARROW_CALLER"), "Jo \"Q\" O'Neil");
    EXPECT_EQ(value_of(start, "YARROW_REASON"), "why \\ $(x) \x82t\xe9");
    EXPECT_EQ(value_of(start, "YARROW_BBS"), "GAP");
    EXPECT_EQ(value_of(start, "YARROW_TIME"), "T");
    auto end = notify_environment(notify_facts(event(PC_PAGE_UNANSWERED), "T", "bbs-b"), inherited);
    EXPECT_EQ(value_of(end, "YARROW_EVENT"), "page-end");
    EXPECT_EQ(value_of(end, "YARROW_OUTCOME"), "unanswered");
    const std::pair<PcPageOutcome, const char*> outcomes[] = {
        {PC_PAGE_CHAT, "chat"},
        {PC_PAGE_ANSWERED, "answered"},
        {PC_PAGE_ABORTED, "aborted"},
        {PC_PAGE_UNANSWERED, "unanswered"},
    };
    for (auto [outcome, name] : outcomes)
        EXPECT_EQ(value_of(notify_environment(notify_facts(event(outcome), "T", "b"), inherited),
                           "YARROW_OUTCOME"),
                  name);
}

TEST(Notify, JsonAndSyslogForms) {
    auto start = notify_facts(event(PC_PAGE_STARTED), "2026-12-22T08:00:00+01:00", "bbs \"b\"");
    EXPECT_EQ(notify_json(start),
              "{\"event\":\"page\",\"kind\":\"emergency\",\"node\":2,\"host\":\"bbs \\\"b\\\"\","
              "\"caller\":\"Jo \\\"Q\\\" "
              "O'Neil\",\"reason\":\"why \\\\ $(x) \xc3\xa9t\xce\x98\",\"bbs\":\"GAP\","
              "\"time\":\"2026-12-22T08:00:00+01:00\"}");
    auto end = notify_facts(event(PC_PAGE_CHAT), "T", "bbs-b");
    EXPECT_EQ(notify_event_label(end), "page-end of node 2");
    EXPECT_EQ(
        notify_syslog_line(end),
        "page-end kind=emergency outcome=chat node=2 host=\"bbs-b\" caller=\"Jo \\\"Q\\\" O'Neil\" "
        "reason=\"why \\\\ $(x) \xc3\xa9t\xce\x98\" bbs=\"GAP\"");
}

TEST(Notify, TheTimeIsLocalWithItsOffset) {
    const char* saved = getenv("TZ");
    std::string keep = saved ? saved : "";
    struct Case {
        const char* tz;
        const char* expected;
    } cases[] = {
        {"UTC0", "2026-12-22T07:30:05+00:00"},
        {"CET-1", "2026-12-22T08:30:05+01:00"},
        {"NST+3:30", "2026-12-22T04:00:05-03:30"},
    };
    for (const Case& c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        EXPECT_EQ(notify_local_time(1797924605), c.expected) << c.tz;
    }
    if (saved)
        setenv("TZ", keep.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
