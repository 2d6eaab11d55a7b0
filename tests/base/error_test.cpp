/*
 * Checks how a library error is built from a code, turned into one line of text and given a name.
 * The tests build errors through errorFromCode, read the parts back through userInfo and value,
 * and compare the text that errorToString composes from those parts. The string table is state
 * shared by the whole process, so the test that fills it also empties it; otherwise the tests that
 * expect the bare ERR_CODE keys could see its texts.
 */
#include "base/KLError.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "kalvora/KRError.h"

#include "kalvora/platform/LocalizedStrings.h"

namespace kalvora {
namespace {

using platform::kErrorDescriptionKey;
using platform::kErrorFailureReasonKey;

TEST(KLError, CarriesReasonAndOnlyTheTextsGiven) {
  auto bare = KLError::errorFromCode(7009, std::nullopt, std::nullopt);
  EXPECT_EQ(bare->domain(), kKRErrorDomain);
  EXPECT_EQ(bare->code(), 7009);
  EXPECT_EQ(bare->userInfo(),
            (platform::Error::UserInfo{{std::string(kErrorFailureReasonKey), "ERR_CODE_7009"}}));

  // Empty strings count as absent: the one entry left is the failure reason.
  auto empty = KLError::errorFromCode(7002, "", "");
  EXPECT_EQ(empty->userInfo().size(), 1u);

  auto full = KLError::errorFromCode(7012, "http://h/m.m3u8", "404");
  EXPECT_EQ(full->value(kErrorDescriptionKey), "http://h/m.m3u8");
  EXPECT_EQ(full->value(kKlExtraErrorKey), "404");
}

TEST(KLError, ReasonsComeFromTheHostsStringTable) {
  // The value of the first entry is the key of the second, so one lookup gives "Bad status" and
  // two give "Mauvais statut". That is how the checks below tell a stored reason from one looked
  // up again.
  platform::LocalizedStrings::setTable(
      {{"ERR_CODE_7012", "Bad status"}, {"Bad status", "Mauvais statut"}});
  auto error = KLError::errorFromCode(7012, "http://h/m.m3u8", "503");
  EXPECT_EQ(error->value(kErrorFailureReasonKey), "Bad status");
  // The text form looks the reason and the description up once more.
  EXPECT_EQ(KLError::errorToString(error),
            "Code:7012, Reason:Mauvais statut, Description:http://h/m.m3u8, Extra:503");
  platform::LocalizedStrings::setTable({});
}

TEST(KLError, TextFormOfAnErrorWithoutDescriptionUsesTheGenericText) {
  auto error = KLError::errorFromCode(7005, std::nullopt, std::nullopt);
  EXPECT_EQ(KLError::errorToString(error),
            "Code:7005, Reason:ERR_CODE_7005, Description:" + error->localizedDescription());
  // An error that carries no failure reason loses the whole Reason part of the text instead of
  // showing an empty one.
  auto transport = platform::makeError("kalvora.platform.transfer", -1001);
  EXPECT_EQ(KLError::errorToString(transport),
            "Code:-1001, Description:" + transport->localizedDescription());
}

// Hosts name errors by these texts in their logs and reports; a code the library raises without
// a name would show up there as a bare number.
TEST(KRError, NamesEveryCodeOfTheLibraryAndOfTheTransferDomain) {
  // name is empty where the lookup must find nothing: a code without a name, or a known number
  // under the wrong domain.
  const struct {
    std::string domain;
    std::int64_t code;
    std::optional<std::string_view> name;
  } cases[] = {
      {std::string(kKRErrorDomain), KRErrorNoUsableBody, "KRErrorNoUsableBody"},
      {std::string(kKRErrorDomain), KRErrorNoVASTData, "KRErrorNoVASTData"},
      {std::string(kKRErrorDomain), KRErrorPlayerAlreadySet, "KRErrorPlayerAlreadySet"},
      {std::string(kKRErrorDomain), KRErrorBadStatus, "KRErrorBadStatus"},
      {std::string(kKRErrorDomain), KRErrorRedirectNotCaptured, "KRErrorRedirectNotCaptured"},
      {std::string(kKRErrorDomain), KRErrorNotAvailable, "KRErrorNotAvailable"},
      {std::string(kKRErrorDomain), 7003, std::nullopt},
      {std::string(platform::kTransferErrorDomain), platform::kTransferErrorTimedOut,
       "kTransferErrorTimedOut"},
      // The same number in another domain is another error.
      {std::string(platform::kTransferErrorDomain), KRErrorBadStatus, std::nullopt},
      {std::string(platform::kXMLErrorDomain), platform::kTransferErrorTimedOut, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain + " " + std::to_string(c.code));
    EXPECT_EQ(KRErrorName(platform::Error(c.domain, c.code)), c.name);
    // KRErrorCodeName gets no domain, so its answer can be compared only for rows of the library's
    // own domain.
    if (c.domain == kKRErrorDomain) {
      EXPECT_EQ(KRErrorCodeName(c.code), c.name);
    }
  }
  EXPECT_EQ(KRErrorToString(KLError::errorFromCode(7012, "http://h/m", "404")),
            "Code:7012, Reason:ERR_CODE_7012, Description:http://h/m, Extra:404");
}

}  // namespace
}  // namespace kalvora
