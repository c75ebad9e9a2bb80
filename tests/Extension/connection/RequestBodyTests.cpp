// Reading the request body through the connection: preloaded bytes, further
// ReadClient answers, and the one character that can be given back.
#include "FakeRequest.h"
#include "IsapiConnection.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// One operation on the connection and what it must answer.
struct Step {
    char op; // 'r': Read(arg); 'u': Ungetc(arg)
    int arg;
    const char* read; // the bytes a Read must deliver
    // Used by 'u' steps alone. The loop does not look at it for a Read, so those rows carry 0.
    int result;       // what Ungetc must answer
    // A running total over the case, not a count for this step: 0, 1, 2 over three steps means
    // that the second and the third made one call each.
    size_t readCalls; // ReadClient calls made so far
};

// `preloaded` bytes of `body` come with the request, the rest through ReadClient. `readSizes`
// limits the answers in turn, and `failingRead` is the index of the call that fails, counted from
// 0, or -1 for none. With 50 bytes, 10 preloaded and sizes {20, 20}, one Read of 100 makes two
// calls (10 + 20 + 20) and no third, since the body is then complete.
struct BodyCase {
    const char* name;
    std::string body;
    DWORD preloaded;
    std::vector<DWORD> readSizes;
    int failingRead;
    std::vector<Step> steps;
};

// There is room for one given-back character: while 'a' is held, 'b' is refused with -1 and the
// next Read still gives 'a'. It need not be the character last read: 'Z' given back after 'a'
// comes out in front of "bcdef".
const BodyCase BodyCases[] = {
    {"a zero-count read leaves a held character",
     "abc",
     3,
     {},
     -1,
     {{'u', 'x', nullptr, 'x', 0}, {'r', 0, "", 0, 0}, {'r', 1, "x", 0, 0}, {'r', 5, "abc", 0, 0}}},
    {"a given-back character is read again without consuming the body",
     "abc",
     3,
     {},
     -1,
     {{'r', 1, "a", 0, 0},
      {'u', 'a', nullptr, 'a', 0},
      {'u', 'b', nullptr, -1, 0},
      {'u', -1, nullptr, -1, 0},
      {'r', 1, "a", 0, 0},
      {'r', 2, "bc", 0, 0},
      {'r', 5, "", 0, 0}}},
    {"giving back -1 is refused", "", 0, {}, -1, {{'u', -1, nullptr, -1, 0}, {'r', 4, "", 0, 0}}},
    {"a body preloaded whole needs no ReadClient",
     "hello",
     5,
     {},
     -1,
     {{'r', 100, "hello", 0, 0}, {'r', 100, "", 0, 0}}},
    {"an empty body gives 0 at once", "", 0, {}, -1, {{'r', 10, "", 0, 0}}},
    {"short server reads are asked again until the count is met",
     "0123456789abcdefghijABCDEFGHIJklmnopqrstKLMNOPQRST",
     10,
     {20, 20},
     -1,
     {{'r', 100, "0123456789abcdefghijABCDEFGHIJklmnopqrstKLMNOPQRST", 0, 2}}},
    {"a read within the preloaded part leaves the rest for later",
     "abcdefgh",
     4,
     {},
     -1,
     {{'r', 2, "ab", 0, 0}, {'r', 4, "cdef", 0, 1}, {'r', 4, "gh", 0, 2}}},
    {"a held character, preloaded bytes and server bytes in one read",
     "abcdef",
     2,
     {},
     -1,
     {{'r', 1, "a", 0, 0}, {'u', 'Z', nullptr, 'Z', 0}, {'r', 10, "Zbcdef", 0, 1}}},
    {"a server that sends nothing more ends the read", "abcdef", 2, {0}, -1, {{'r', 10, "ab", 0, 1}}},
    {"a failed server read keeps what was delivered; the next read asks again",
     "abcdef",
     2,
     {},
     0,
     {{'r', 10, "ab", 0, 1}, {'r', 10, "cdef", 0, 2}}},
};

TEST(RequestBody, ReadAndUngetcSequences)
{
    for (const BodyCase& c : BodyCases) {
        SCOPED_TRACE(c.name);
        FakeRequest request;
        request.SetBody(c.body, c.preloaded);
        request.readSizes = c.readSizes;
        request.failingRead = c.failingRead;
        IsapiConnection connection;
        connection.AttachRequest(request.Record());

        // The steps share one connection, so each starts from the position and the held character
        // that the step before it left.
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            if (step.op == 'u') {
                EXPECT_EQ(step.result, connection.Ungetc(step.arg));
            } else {
                char buffer[128];
                DWORD error = 0;
                int n = connection.Read(buffer, step.arg, &error);
                // A negative count would become a huge length in the string constructor, so it is
                // taken as no bytes.
                EXPECT_EQ(std::string(step.read), std::string(buffer, n > 0 ? n : 0));
            }
            EXPECT_EQ(step.readCalls, request.readRequests.size());
        }
    }
}

// The two preloaded bytes are delivered although the server call fails, so Read returns 2 and
// `error` is the only sign of the failure.
TEST(RequestBody, FailedServerReadReportsItsError)
{
    FakeRequest request;
    request.SetBody("abcdef", 2);
    request.failingRead = 0;
    request.readError = ERROR_NETNAME_DELETED;
    IsapiConnection connection;
    connection.AttachRequest(request.Record());

    char buffer[16];
    DWORD error = 0;
    EXPECT_EQ(2, connection.Read(buffer, sizeof buffer, &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NETNAME_DELETED), error);

    // Cleared so that the check below shows whether the second Read touches it.
    error = 0;
    EXPECT_EQ(4, connection.Read(buffer, sizeof buffer, &error));
    EXPECT_EQ(0u, error) << "a successful read must leave the error alone";
}

TEST(RequestBody, ServerIsAskedOnlyForWhatTheCallerHasRoomFor)
{
    FakeRequest request;
    request.SetBody("0123456789", 3);
    request.readSizes = {2};
    IsapiConnection connection;
    connection.AttachRequest(request.Record());

    char buffer[8];
    DWORD error = 0;
    // The 3 preloaded bytes leave room for 5. The server answers that call with 2, so the next one
    // may ask for 3 at most, or it could write past the caller's buffer.
    EXPECT_EQ(8, connection.Read(buffer, 8, &error));
    // ASSERT rather than EXPECT, because the next lines index the vector.
    ASSERT_EQ(2u, request.readRequests.size());
    EXPECT_EQ(5u, request.readRequests[0]);
    EXPECT_EQ(3u, request.readRequests[1]);
}

} // namespace
