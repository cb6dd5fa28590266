// Sends one request to the server on 127.0.0.1:<port> and prints the reply. With "--no-wait" it
// closes right after sending, without waiting for the reply. With "--blast <count>" it sends the
// request <count> times, each on a new connection that sends it as soon as the greetings are
// exchanged and closes right after, without waiting for the reply. It stands for any client of any
// user, so it uses plain ZeroMQ sockets: the project's own client sends nothing to a server of
// another user.
#include <chrono>
#include <iostream>
#include <string>
#include <zmq.hpp>

#include "Protocol/zmq/ZmqContext.h"
#include "Protocol/zmq/loopbackEndpoint.h"
#include "testing/rawzmtp/RawZmtpClient.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: CorvantTestClient <port> <request> [--no-wait | --blast <count>]\n";
        return 2;
    }
    const int port = std::stoi(argv[1]);
    const std::string request = argv[2];
    const std::string mode = argc > 3 ? argv[3] : "";
    if (mode == "--blast" && argc > 4) {
        const std::string exchange = RawZmtpClient::readyCommand("REQ") + RawZmtpClient::request(request);
        for (int i = std::stoi(argv[4]); i > 0; --i) {
            RawZmtpClient connection(port);
            if (!connection.greet(std::chrono::seconds(10)) || !connection.send(exchange)) return 1;
        }
        return 0;
    }
    zmq::socket_t socket(zmqlayer::ZmqContext::instance(), zmq::socket_type::req);
    // Long enough for the frame to leave before the process ends.
    socket.set(zmq::sockopt::linger, 5000);
    socket.set(zmq::sockopt::rcvtimeo, 10000);
    socket.connect(zmqlayer::loopbackEndpoint(port));
    if (!socket.send(zmq::buffer(request), zmq::send_flags::none)) return 1;
    if (mode == "--no-wait") return 0;
    zmq::message_t reply;
    if (!socket.recv(reply)) return 1;
    std::cout << reply.to_string();
    return 0;
}
