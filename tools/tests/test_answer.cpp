#include "answer.h"

#include "packet_record.h"

#include <gtest/gtest.h>

using namespace kivo::tools;
using kivo::tools::tests::Packet;

namespace {

TEST(Answer, OnlyTheAddressedNodeAnsweringTheRequester) {
    SendRequest request;
    request.To = 6;
    request.From = 1;
    const struct {
        int32_t from, to;
        bool answer;
    } cases[] = {
        {6, 1, true},   // the answer
        {5, 1, false},  // another node's answer to the same requester
        {6, 2, false},  // the addressed node answering someone else
        {1, 6, false},  // the request itself, heard back
        {6, 0, false},  // a broadcast from the addressed node
        {6, -1, false}, // no destination
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAnswer(request, Packet(c.from, c.to)), c.answer) << c.from << " -> " << c.to;
}

TEST(Answer, RequestsNoNodeAnswers) {
    const struct {
        int32_t to, from;
        bool answered;
    } cases[] = {
        {4, 1, true}, {16777215, 0, true}, {0, 1, false}, {-1, 1, false}, {4, -1, false},
    };
    for (const auto& c : cases) {
        SendRequest request;
        request.To = c.to;
        request.From = c.from;
        EXPECT_EQ(WhyNoAnswer(request).empty(), c.answered) << c.to << " from " << c.from;
    }
}

} // namespace
