/*
 * Checks what a host's status callback receives from the engine and what its answer does to the
 * caller. The tests drive Report, AskPieceLocation and AskCredentials on an engine wired to a
 * RecordingHost, then compare the copies kept in host.reports. The engine fills one m_StatusRecord
 * again for successive calls, so a question can still carry values from the report before it.
 */
#include <gtest/gtest.h>

#include "engine/engine_test_support.h"
#include "engine/job_engine.h"
#include "engine/job_views.h"

namespace {

// The engine keeps a raw pointer to the host member, so an object of this type must stay where it
// was built; a copy would still report to the first one's host.
struct EngineWithHost {
  RecordingHost host;
  CJobEngine engine;
  EngineWithHost() {
    engine.m_pCallback = &RecordingHost::Callback;
    engine.m_pUserData = &host;
    engine.m_nJobId = 12;
    engine.m_Job.m_strBaseName = u"File and Folder Backup";
  }
};

}  // namespace

TEST(ReportTest, FillsTheRecordAndClampsPercentages) {
  struct Case {
    int64_t given;
    uint32_t seen;
  };
  // The negative cases reach Report as large unsigned numbers: -1 becomes 4294967295, which is
  // above 100 and so is clamped to 100, not to 0.
  const Case cases[] = {{0, 0},     {57, 57},  {100, 100}, {101, 100},
                        {150, 100}, {-1, 100}, {-200, 100}};
  for (const Case& c : cases) {
    EngineWithHost t;
    EXPECT_EQ(t.engine.Report(kReportKindBackup, kReportCodeProgress,
                              static_cast<uint32_t>(c.given), 0, 0, u"C:\\a.txt"),
              0);
    ASSERT_EQ(t.host.reports.size(), 1u);
    const SeenReport& r = t.host.reports[0];
    EXPECT_EQ(r.percentage, c.seen) << c.given;
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.job_id, 12u);
    EXPECT_EQ(r.title, u"File and Folder Backup");
    EXPECT_EQ(r.text1, u"C:\\a.txt");
    EXPECT_FALSE(r.has_reply);
  }
}

TEST(ReportTest, ANonZeroAnswerIsReturnedUnchanged) {
  EngineWithHost t;
  // One answer is used per report, in this order; with none queued, as in the other tests, the
  // host answers 0.
  t.host.answers = {0, 77, -3};
  EXPECT_EQ(t.engine.Report(kReportKindBackup, kReportCodeProgress, 1, 0, 0, nullptr), 0);
  EXPECT_EQ(t.engine.Report(kReportKindBackup, kReportCodeProgress, 2, 0, 0, nullptr), 77);
  EXPECT_EQ(t.engine.Report(kReportKindBackup, kReportCodeProgress, 3, 0, 0, nullptr), -3);
}

TEST(ReportTest, ReservedFieldsAreLeftAlone) {
  EngineWithHost t;
  t.engine.m_StatusRecord.reserved = 0;
  t.engine.m_StatusRecord.reserved2 = 0;
  t.engine.Report(kReportKindRestore, kReportCodeStarted, 0, 1, 5, nullptr);
  EXPECT_EQ(t.engine.m_StatusRecord.reserved, 0);
  EXPECT_EQ(t.engine.m_StatusRecord.reserved2, 0);
  EXPECT_EQ(t.host.reports[0].system_error, 1);
  EXPECT_EQ(t.host.reports[0].error, 5);
}

TEST(ReportTest, PieceLocationQuestionKeepsThePreviousFieldsAndReturnsTheAnswerText) {
  EngineWithHost t;
  // Leaves 42, 1 and 9 in the record. The question below sets the kind, code and text but not
  // these, so they must show up again.
  t.engine.Report(kReportKindRestore, kReportCodeProgress, 42, 1, 9, nullptr);
  // A local struct, because C++ allows no function defined inside another. m_pUserData still
  // points at t.host, so the call can be recorded before the answer is written.
  struct Answering {
    static int32_t Callback(StatusRecord* record, void* user_data, void* reply) {
      RecordingHost::Callback(record, user_data, reply);
      std::u16string text = u"/mnt/moved";
      char16_t* area = static_cast<char16_t*>(reply);
      for (size_t i = 0; i < text.size(); ++i) area[i] = text[i];
      // The reply area carries no length, so the terminator marks where the answer ends.
      area[text.size()] = 0;
      return 0;
    }
  };
  t.engine.m_pCallback = &Answering::Callback;
  std::u16string answer;
  EXPECT_EQ(t.engine.AskPieceLocation(u"D:\\B\\x_1.KBF", &answer), 0);
  EXPECT_EQ(answer, u"/mnt/moved");
  const SeenReport& q = t.host.reports.back();
  EXPECT_EQ(q.kind, 2);
  EXPECT_EQ(q.code, 5);
  EXPECT_EQ(q.percentage, 42u);
  EXPECT_EQ(q.system_error, 1);
  EXPECT_EQ(q.error, 9);
  EXPECT_EQ(q.text1, u"D:\\B\\x_1.KBF");
  EXPECT_TRUE(q.has_reply);
}

TEST(ReportTest, DeclinedPieceLocationLeavesTheAnswerUntouched) {
  EngineWithHost t;
  // A non-zero answer declines the question: it becomes the return value, and the caller's string
  // must not be touched.
  t.host.answers = {1};
  std::u16string answer = u"unchanged";
  EXPECT_EQ(t.engine.AskPieceLocation(u"x", &answer), 1);
  EXPECT_EQ(answer, u"unchanged");
}

TEST(ReportTest, CredentialQuestionPassesTheRequest) {
  EngineWithHost t;
  char16_t user[260] = {};
  char16_t password[260] = {};
  AgentCredentialRequest request{u"agent", 0, user, password};
  // The percentage is clamped here as in Report, 250 to 100. The request travels in the reply
  // argument, so text1 stays null.
  EXPECT_EQ(t.engine.AskCredentials(250, &request), 0);
  const SeenReport& q = t.host.reports.back();
  EXPECT_EQ(q.kind, 9);
  EXPECT_EQ(q.code, 5);
  EXPECT_EQ(q.percentage, 100u);
  EXPECT_TRUE(q.has_reply);
  EXPECT_FALSE(q.has_text1);
}
