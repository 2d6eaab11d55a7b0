/*
 * Checks how an error hands back its domain, code and user info, and which text it gives when the
 * user info holds no description.
 */
#include "kalvora/platform/Error.h"

#include <gtest/gtest.h>

namespace kalvora::platform {
namespace {

TEST(ErrorTest, CarriesDomainCodeAndUserInfo) {
  ErrorPtr error = makeError("kalvora.test", 7005,
                             {{std::string(kErrorDescriptionKey), "http://h/p"},
                              {std::string(kErrorFailureReasonKey), "404"},
                              {"KlExtraErrorKey", "extra"}});
  EXPECT_EQ(error->domain(), "kalvora.test");
  EXPECT_EQ(error->code(), 7005);
  EXPECT_EQ(error->value("KlExtraErrorKey"), "extra");
  EXPECT_EQ(error->value("absent"), std::nullopt);
  EXPECT_EQ(error->localizedDescription(), "http://h/p");
  EXPECT_EQ(error->localizedFailureReason(), "404");
}

TEST(ErrorTest, WithoutDescriptionGivesGenericTextNamingDomainAndCode) {
  // The generic text is put together from the domain and the numeric value of the code, here
  // -1001. A missing failure reason has no such substitute and stays empty.
  ErrorPtr error = makeError(std::string(kTransferErrorDomain), kTransferErrorTimedOut);
  EXPECT_EQ(error->localizedDescription(),
            "The operation couldn't be completed. (kalvora.platform.transfer error -1001.)");
  EXPECT_EQ(error->localizedFailureReason(), std::nullopt);
  EXPECT_TRUE(error->userInfo().empty());
}

}  // namespace
}  // namespace kalvora::platform
