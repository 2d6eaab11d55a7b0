/*
 * Checks what an error built from a code carries and how its text form is put together. The reason
 * is looked up in the host's string table under a key such as ERR_CODE_7009, and the key itself
 * serves when the table has no entry. The table is shared state, so the test that fills it empties
 * it again for the others.
 */
#include "manager/KLError.h"

#include <gtest/gtest.h>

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

  // Empty strings are treated like absent ones, so the reason is the single entry left.
  auto empty = KLError::errorFromCode(7002, "", "");
  EXPECT_EQ(empty->userInfo().size(), 1u);

  auto full = KLError::errorFromCode(7012, "http://h/m.m3u8", "404");
  EXPECT_EQ(full->value(kErrorDescriptionKey), "http://h/m.m3u8");
  EXPECT_EQ(full->value(kKlExtraErrorKey), "404");
}

TEST(KLError, ReasonsComeFromTheHostsStringTable) {
  // The two entries form a chain, so a second lookup shows: "Bad status" is itself a key and
  // becomes "Mauvais statut".
  platform::LocalizedStrings::setTable({{"ERR_CODE_7012", "Bad status"}, {"Bad status", "Mauvais statut"}});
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
  // This error has no reason, so its text form leaves that part out.
  auto transport = platform::makeError("kalvora.platform.transfer", -1001);
  EXPECT_EQ(KLError::errorToString(transport),
            "Code:-1001, Description:" + transport->localizedDescription());
}

}  // namespace
}  // namespace kalvora
