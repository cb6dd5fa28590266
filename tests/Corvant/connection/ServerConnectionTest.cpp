/*
 * Sends requests to a started ServerConnection through a plain zmq request socket and compares the
 * reply text and the number of handler calls. fakeHandler picks its behaviour from the request
 * text, so a table of rows can cover a normal, an empty and a raised result on one connection. A
 * second test takes the endpoint out of a thread name and connects to it, which shows that the
 * name tells where the server really answers.
 */
#include <Poco/Logger.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include <zmq.hpp>

#include "Corvant/connection/PortReservation.h"
#include "Corvant/connection/ServerConnection.h"
#include "Protocol/zmq/ZmqContext.h"
#include "testing/serverthread/ServerThread.h"

namespace {

// In milliseconds. When it runs out, recv gives an empty result, so the ASSERT_TRUE around it
// fails instead of the test hanging.
constexpr int replyBoundMs = 10000;

// What the test's request handler does with a text: "raise" raises, anything else comes back
// with "reply to " in front, and "silent" gives the empty text.
std::string fakeHandler(const std::string& text) {
    if (text == "raise") throw std::runtime_error("handler failed");
    if (text == "silent") return "";
    return "reply to " + text;
}

TEST(ServerConnection, AnswersEveryMessageAndKeepsReceiving) {
    struct Row {
        const char* name;
        std::vector<std::string> frames;
        std::string reply;
        int handlerCalls;
    };
    // Both failures come back as a JSON-RPC parse error with a null id and differ only in data. A
    // raised handler was called once; a message of two frames is answered without calling it.
    const std::vector<Row> rows{
        {"one frame", {"a"}, "reply to a", 1},
        {"empty reply", {"silent"}, "", 1},
        {"handler raised",
         {"raise"},
         R"({"error":{"code":-32700,"data":"Internal error","message":"Parse error"},"id":null,"jsonrpc":"2.0"})",
         1},
        {"two frames",
         {"a", "b"},
         R"({"error":{"code":-32700,"data":"Request too large","message":"Parse error"},"id":null,"jsonrpc":"2.0"})",
         0},
    };

    std::atomic<int> calls{0};
    int port = 0;
    std::unique_ptr<ServerConnection> connection;
    {
        // The reservation lasts while the connection is constructed and ends with the block,
        // before start(). The port number is copied out because the client needs it afterwards.
        const PortReservation reservation;
        port = reservation.ports().first;
        connection = std::make_unique<ServerConnection>(
            port,
            [&calls](const std::string& text) {
                ++calls;
                return fakeHandler(text);
            },
            Poco::Logger::get("ServerConnectionTest"));
    }
    connection->start();

    zmq::socket_t client(zmqlayer::ZmqContext::instance(), zmq::socket_type::req);
    client.set(zmq::sockopt::linger, 0);
    client.set(zmq::sockopt::rcvtimeo, replyBoundMs);
    client.connect("tcp://127.0.0.1:" + std::to_string(port));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The previous row's reply has been read, so no request is under way that could still add
        // to the count after this reset.
        calls = 0;
        for (std::size_t i = 0; i < row.frames.size(); ++i)
            client.send(zmq::buffer(row.frames[i]),
                        i + 1 < row.frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
        zmq::message_t reply;
        ASSERT_TRUE(client.recv(reply));
        // One reply is a single frame; a leftover frame would be read as the answer to the next
        // row.
        EXPECT_FALSE(reply.more());
        EXPECT_EQ(reply.to_string(), row.reply);
        EXPECT_EQ(calls, row.handlerCalls);
    }
    EXPECT_TRUE(connection->is_available());
    connection->stop();
    EXPECT_FALSE(connection->is_available());
}

TEST(ServerConnection, AThreadIsNamedAfterTheEndpointItsSocketAnswersOn) {
    ServerThread running([](const zmqlayer::ReceivedRequest&) { return std::string("answered"); });
    const std::string name = ServerConnection::threadName(running.server);
    const std::string prefix = "Corvant: ";
    // Ends the test on a wrong prefix, because the substr further down would throw on a name
    // shorter than the prefix.
    ASSERT_EQ(name.substr(0, prefix.size()), prefix);
    EXPECT_EQ(name, prefix + "tcp://127.0.0.1:" + std::to_string(running.server.port()));

    zmq::socket_t client(zmqlayer::ZmqContext::instance(), zmq::socket_type::req);
    client.set(zmq::sockopt::linger, 0);
    client.set(zmq::sockopt::rcvtimeo, replyBoundMs);
    // Cuts off the nine characters of "Corvant: " and uses the rest unchanged as the address to
    // connect to.
    client.connect(name.substr(prefix.size()));
    client.send(zmq::str_buffer("x"), zmq::send_flags::none);
    zmq::message_t reply;
    ASSERT_TRUE(client.recv(reply));
    EXPECT_EQ(reply.to_string(), "answered");
}

}  // namespace
