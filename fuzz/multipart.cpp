// The multipart body of one upload: read back as a form reader reads it, it
// holds one part with the file's name on one header line and the content
// byte for byte, ended by the only delimiter line in the body.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "check.hpp"
#include "tools/send/send.hpp"

namespace {

using orvane_fuzz::fail;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string name = input.ConsumeRandomLengthString(512);
    const std::string content = input.ConsumeRemainingBytesAsString();
    const auto form = orvane_tools::send::upload_body(name, content);
    if (form.content_type() != "multipart/form-data; boundary=" + form.boundary) fail("type");

    const std::string_view body = form.body;
    const std::string open = "--" + form.boundary + "\r\n";
    if (!body.starts_with(open)) fail("no opening delimiter");
    const std::size_t head_end = body.find("\r\n\r\n");
    if (head_end == std::string_view::npos) fail("no end of the part's head");
    // Two header lines: the disposition with the name, then the type.
    const std::string_view head = body.substr(open.size(), head_end - open.size());
    const std::size_t line = head.find("\r\n");
    if (line == std::string_view::npos || head.find("\r\n", line + 2) != std::string_view::npos)
        fail("the name split the head");
    if (head.substr(line + 2) != "Content-Type: application/octet-stream") fail("type line");
    const std::string_view disposition = head.substr(0, line);
    constexpr std::string_view kStart =
        "Content-Disposition: form-data; name=\"file\"; filename=\"";
    if (!disposition.starts_with(kStart) || !disposition.ends_with("\"")) fail("disposition");
    const std::string_view quoted =
        disposition.substr(kStart.size(), disposition.size() - kStart.size() - 1);
    if (quoted.find_first_of("\"\r\n") != std::string_view::npos) fail("name not escaped");

    // The part's content ends at the first delimiter, which closes the form.
    const std::string delimiter = "\r\n--" + form.boundary;
    const std::size_t start = head_end + 4;
    const std::size_t end = body.find(delimiter, start);
    if (end == std::string_view::npos) fail("no closing delimiter");
    if (body.substr(start, end - start) != content) fail("content changed");
    if (body.substr(end) != delimiter + "--\r\n") fail("not the closing delimiter");
    return 0;
}
