// JSON text as the tool sends it: the same bytes picojson's own writer gives.
#include "base/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

picojson::value parsed(const std::string& text) {
    picojson::value value;
    // A successful parse returns an empty error text. EXPECT is used because gtest's ASSERT macros
    // cannot stand in a function that returns a value.
    EXPECT_EQ(picojson::parse(value, text), "") << text;
    return value;
}

TEST(JsonText, WritesWhatPicojsonWrites) {
    picojson::object nested;
    nested["USERNAME"] = picojson::value(std::string("user\"name\\/"));
    nested["empty"] = picojson::value(std::string());
    picojson::object body;
    body["AuthParameters"] = picojson::value(nested);
    body["Controls"] = picojson::value(std::string("\b\f\n\r\t\x01\x1f\x7f end"));
    body["Utf8"] = picojson::value(std::string("h\xC3\xA4ll\xE2\x82\xAC"));
    // The long number is -(2^53 + 1), which a double cannot hold exactly; both writers must still
    // give the same digits.
    body["List"] = parsed(R"([true,false,null,[],{},-9007199254740993,"x"])");
    const picojson::value value(body);
    EXPECT_EQ(base::jsonText(value), value.serialize());
    EXPECT_EQ(base::jsonText(picojson::value(std::string("a/b"))), R"("a\/b")");
}

// The number read back is compared, not the text. The third value is the largest finite double, so
// digits rounded upwards could overflow when parsed.
TEST(JsonText, FractionsReadBackTheSameNumber) {
    for (const double number : {0.1, -2.5e-300, 1.7976931348623157e308, 1797461674.25}) {
        const std::string text = base::jsonText(picojson::value(number));
        EXPECT_EQ(parsed(text).get<double>(), number) << text;
    }
}

}  // namespace
