// The web side's rules without a server: secrets never shown, times read as
// the API documents them, series and passes bounded, and /metrics as promtool
// (the real one) accepts it.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "archive/Archive.h"
#include "telemetry_frames.h"
#include "web/ArchiveWebSource.h"
#include "web/WebApi.h"
#include "web/WebConsumer.h"
#include "web/WebSecrets.h"

using namespace tavrik;

namespace {

constexpr std::int64_t kNow = 1'796'217'600'000; // 2026-12-02T13:20:00Z

QJsonObject Json(const std::string& text) {
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &err);
    EXPECT_EQ(err.error, QJsonParseError::NoError) << text;
    return doc.object();
}

RecordView Record(std::int64_t t, double uptime, int level = 1) {
    RecordView r;
    r.timeMs = t;
    r.values[5] = uptime;
    for (auto& l : r.limits)
        l.level = level;
    return r;
}

} // namespace

TEST(WebSecrets, UrlsAndTokensNeverShown) {
    Redactor r;
    r.AddSecret("s3cr3t-token");
    r.AddUrl("https://alice:pw1234@up.example.org/post?key=abcd1234");
    r.AddSecret("ab"); // too short to blot out
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"POST to https://alice:pw1234@up.example.org/post?key=abcd1234 failed",
         "POST to https://up.example.org/post failed"},
        {"moved to http://bob@x.org:81/a/b#frag.", "moved to http://x.org:81/a/b"},
        {"token s3cr3t-token and pw1234 and key=abcd1234 alone", "token *** and *** and *** alone"},
        {"\"ftp://u:p@h\" ab", "\"ftp://h\" ab"},
        {"no url: a@b, ?q", "no url: a@b, ?q"},
        // A quote in a password or a query does not end the URL early.
        {"| http://al:p\"w@h.org/post?key=k\"ey-0815 | N0CALL", "| http://h.org/post | N0CALL"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(r.Clean(c.in), c.out) << c.in;
    EXPECT_EQ(ShownUrl("http://h:1/p?x"), "http://h:1/p");
}

TEST(WebSecrets, ConstantTimeEqual) {
    EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
    for (const char* other : {"abd", "ab", "abcd", "", "xbc"})
        EXPECT_FALSE(ConstantTimeEqual(other, "abc")) << other;
    EXPECT_FALSE(ConstantTimeEqual("abc", ""));
}

TEST(WebSeries, RawWhenFewBucketsWhenManyKeepingSpikes) {
    std::deque<RecordView> records;
    for (int i = 0; i < 1000; ++i)
        records.push_back(Record(kNow + i * 1000, i == 500 ? 1e6 : i));
    const auto raw = SeriesFromRecords(records, 5, kNow, kNow + 9000, 100).buckets;
    ASSERT_EQ(raw.size(), 10u);
    EXPECT_EQ(raw[3].avg, 3);
    const auto buckets =
        SeriesFromRecords(records, 5, kNow - 86'400'000, kNow + 86'400'000, 10).buckets;
    ASSERT_EQ(buckets.size(), 10u);
    std::int64_t total = 0;
    double highest = 0;
    for (const SeriesBucket& p : buckets) {
        total += p.count;
        EXPECT_LE(p.min, p.avg);
        EXPECT_LE(p.avg, p.max);
        highest = std::max(highest, p.max);
    }
    EXPECT_EQ(total, 1000);
    EXPECT_EQ(highest, 1e6);
    EXPECT_EQ(buckets[0].min, 0);
    EXPECT_TRUE(SeriesFromRecords(records, 46, kNow, kNow + 1, 10).buckets.empty());
}

TEST(WebSeries, PassesSplitAtGapsNewestFirst) {
    std::deque<RecordView> records;
    for (int pass = 0; pass < 3; ++pass)
        for (int i = 0; i < 5; ++i)
            records.push_back(Record(kNow + pass * 3'600'000LL + i * 10'000, i, pass == 1 ? 3 : 1));
    const auto passes = PassesFromRecords(records, 0, kNow + 10 * 3'600'000LL, 10);
    ASSERT_EQ(passes.size(), 3u);
    EXPECT_EQ(passes[0].startMs, kNow + 2 * 3'600'000LL);
    EXPECT_EQ(passes[0].frames, 5u);
    EXPECT_EQ(passes[1].worstLevel, 3);
    EXPECT_EQ(passes[2].endMs - passes[2].startMs, 40'000);
    EXPECT_EQ(PassesFromRecords(records, 0, kNow + 10 * 3'600'000LL, 2).size(), 2u);
}

TEST(WebApi, AnswersAreBoundedAndSecretsStayOut) {
    WebState state;
    Redactor secrets;
    secrets.AddSecret("tok-123456");
    secrets.AddUrl("http://u:pw99@srv.example/post?k=v123");
    state.SetSecrets(secrets);
    state.SetStarted(kNow - 60'000);
    for (int i = 0; i < 300; ++i)
        state.AddLogLine("line " + std::to_string(i) + " tok-123456");
    for (int i = 0; i < 3000; ++i)
        state.AddRecord(Record(kNow - (3000 - i) * 1000LL, i));
    state.UploadFailed("http://u:pw99@srv.example/post?k=v123",
                       "HTTP 301 from http://u:pw99@srv.example/post?k=v123", kNow);
    WebApi api(state, [] { return kNow; });

    const QJsonObject log = Json(api.Answer("/api/log", {{"lines", "100000"}})->body);
    EXPECT_EQ(log["lines"].toArray().size(), 200);
    EXPECT_EQ(log["lines"].toArray()[0].toString(), "line 299 ***");
    EXPECT_EQ(Json(api.Answer("/api/log", {{"lines", "3"}})->body)["lines"].toArray().size(), 3);

    const QJsonObject series = Json(
        api.Answer("/api/series", {{"field", "5"}, {"points", "999999"}, {"from", "-1h"}})->body);
    EXPECT_LE(series["t"].toArray().size(), 2000);
    double counted = 0;
    for (const auto& c : series["count"].toArray())
        counted += c.toDouble();
    EXPECT_EQ(counted, 3000) << "every record of the hour in some point";
    EXPECT_EQ(series["name"].toString(), "Uptime");
    for (const QueryItems& bad :
         std::vector<QueryItems>{{{"field", "46"}},
                                 {{"field", "x"}},
                                 {{"field", "1"}, {"from", "soon"}},
                                 {{"field", "1"}, {"from", "now"}, {"to", "-1h"}}})
        EXPECT_EQ(api.Answer("/api/series", bad)->status, 400);

    const std::string station = api.Station();
    for (const char* secret : {"pw99", "k=v123", "u:"})
        EXPECT_EQ(station.find(secret), std::string::npos) << station;
    EXPECT_EQ(Json(station)["uploads"].toArray()[0].toObject()["server"].toString(),
              "http://srv.example/post");

    const QJsonObject current = Json(api.Current());
    EXPECT_EQ(current["values"].toArray().size(), kFieldCount);
    EXPECT_EQ(current["values"].toArray()[5].toObject()["value"].toDouble(), 2999);
    int grouped = 0;
    for (const auto& g : current["groups"].toArray())
        grouped += static_cast<int>(g.toObject()["fields"].toArray().size());
    EXPECT_EQ(grouped, kFieldCount);
    EXPECT_FALSE(api.Answer("/api/../metrics", {}).has_value());
}

TEST(WebApi, MetricsPassPromtool) {
    WebState state;
    state.SetModem(true, kNow - 5000);
    state.FrameHeard(kNow - 2000);
    state.UploadAccepted("http://a.example/x\"y\\z", kNow);
    state.UploadFailed("http://b.example/", "down", kNow);
    state.SetQueue("http://b.example/", 7, 1234);
    state.SetArchiveRows(42);
    RecordView red = Record(kNow, 1, 3);
    state.AddRecord(red);
    WebApi api(state, [] { return kNow; });
    const WebAnswer m = *api.Answer("/metrics", {});
    EXPECT_NE(
        m.body.find("tavrik_uploads_accepted_total{server=\"http://a.example/x\\\"y\\\\z\"} 1"),
        std::string::npos);
    EXPECT_NE(m.body.find("tavrik_upload_queue_bytes{server=\"http://b.example/\"} 1234"),
              std::string::npos);
    EXPECT_NE(m.body.find("tavrik_alarms_active{level=\"red\"} 46"), std::string::npos);
    EXPECT_NE(m.body.find("tavrik_last_frame_age_seconds 2\n"), std::string::npos);

    QProcess promtool;
    promtool.start(QStringLiteral("promtool"),
                   {QStringLiteral("check"), QStringLiteral("metrics")});
    ASSERT_TRUE(promtool.waitForStarted()) << "promtool (Debian's prometheus) is needed";
    promtool.write(QByteArray::fromStdString(m.body));
    promtool.closeWriteChannel();
    ASSERT_TRUE(promtool.waitForFinished(60000));
    EXPECT_EQ(promtool.exitCode(), 0) << promtool.readAll().toStdString() << m.body;
    EXPECT_TRUE(promtool.readAll().trimmed().isEmpty()) << "promtool has remarks";
}

TEST(WebConsumer, ImportsNeitherCountAsHeardNorRaiseAlarms) {
    WebState state;
    WebConsumer consumer(state);
    const auto feed = [&](bool imported) {
        DecodedFrame d; // as the station's limits judged it
        d.limits.emplace();
        d.limits->inForce.fields[3] = {LimitLevel::Red, LimitSide::High};
        d.limits->inForce.fields[7] = {LimitLevel::Yellow, LimitSide::Low};
        d.limits->inForce.fields[9] = {LimitLevel::InRange, LimitSide::None};
        d.heard.imported = imported;
        d.heard.received = d.record.timestamp = "2026-12-02 13:20:00.000";
        consumer.FrameHeard(d.heard);
        consumer.TelemetryDecoded(d);
    };
    feed(false);
    EXPECT_EQ(state.Alarms(), (std::array<std::uint64_t, 2>{1, 1}));
    state.SetAlarms({0, 0});
    feed(true);
    EXPECT_EQ(state.Alarms(), (std::array<std::uint64_t, 2>{0, 0})) << "raised by an import";
    EXPECT_EQ(state.FramesThisRun(), 1u);
    EXPECT_EQ(state.FramesToday(kNow), 1u);
    EXPECT_EQ(state.FramesToday(kNow + 86'400'000), 0u) << "a new UTC day starts at zero";
    EXPECT_EQ(state.TelemetryDecoded(), 2u);
    EXPECT_EQ(state.LastFrameMs(), kNow);
    EXPECT_EQ(state.Newest()->limits[3].level, 3);
    std::vector<std::string> words;
    for (const int f : {3, 7, 9, 10})
        words.push_back(state.Newest()->limits[static_cast<std::size_t>(f)].state);
    EXPECT_EQ(words, (std::vector<std::string>{"red-high", "yellow-low", "ok", "unchecked"}));
}

// The page's archive questions on a real archive file: answered later, on
// the loop's thread, newest passes first and no more than the page shows.
TEST(ArchiveWebSource, PassesComeLaterFromTheArchiveNewestFirstAndBounded) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("tavrik-archive.sqlite").toStdString();
    {
        Archive a;
        ASSERT_EQ(a.Open(path, Archive::Access::Write), "");
        std::vector<ArchiveFrame> frames;
        for (int pass = 0; pass < 150; ++pass) // one frame every 30 minutes: 150 passes
            frames.push_back({kNow - (150 - pass) * 1'800'000LL,
                              "TAVRIK",
                              tavrik::testing::TelemetryFrame({2}),
                              "",
                              -1,
                              {},
                              {}});
        ASSERT_EQ(a.Insert(frames).added, 150);
    }
    WebState state;
    ArchiveWebSource source([&] { return path; });
    WebApi api(
        state, [] { return kNow; }, &source);
    std::optional<WebAnswer> answer;
    api.AnswerLater("/api/passes", {{"from", "-7d"}}, [&](WebAnswer a) { answer = std::move(a); });
    EXPECT_FALSE(answer); // not read on the asking thread
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10000));
    const QJsonObject passes = Json(answer->body);
    EXPECT_EQ(passes["source"].toString(), "archive");
    const QJsonArray list = passes["passes"].toArray();
    ASSERT_EQ(list.size(), static_cast<qsizetype>(WebApi::kMaxPasses));
    EXPECT_EQ(list[0].toObject()["start"].toString(), "2026-12-02T12:50:00.000Z");
    EXPECT_GT(list[0].toObject()["start"].toString(), list[1].toObject()["start"].toString());
}
