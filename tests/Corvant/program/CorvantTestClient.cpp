// Sends one request to the server on 127.0.0.1:<port> and prints the reply. With "--no-wait" it
// closes right after sending, without waiting for the reply. With "--blast <count>" it sends the
// request <count> times, each on a new connection that sends it as soon as the greetings are
// exchanged and closes right after, without waiting for the reply.
#include <chrono>
#include <iostream>
#include <string>
#include <zmq.hpp>

#include "Protocol/zmq/RequestClient.h"
#include "Protocol/zmq/ZmqContext.h"
#include "testing/rawzmtp/RawZmtpClient.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: CorvantTestClient <port> <request> [--no-wait | --blast <count>]\n";
        return 2;
    }
    const int port = std::stoi(argv[1]);
    const std::string request = argv[2];
    const std::string mode = argc > 3 ? argv[3] : "";
    if (mode == "--no-wait") {
        zmq::socket_t socket(zmqlayer::ZmqContext::instance(), zmq::socket_type::req);
        // Long enough for the frame to leave before the process ends.
        socket.set(zmq::sockopt::linger, 5000);
        socket.connect("tcp://127.0.0.1:" + std::to_string(port));
        return socket.send(zmq::buffer(request), zmq::send_flags::none) ? 0 : 1;
    }
    if (mode == "--blast" && argc > 4) {
        const std::string exchange = RawZmtpClient::readyCommand("REQ") + RawZmtpClient::request(request);
        for (int i = std::stoi(argv[4]); i > 0; --i) {
            RawZmtpClient connection(port);
            if (!connection.greet(std::chrono::seconds(10)) || !connection.send(exchange)) return 1;
        }
        return 0;
    }
    zmqlayer::RequestClient client(port, std::chrono::seconds(10));
    const auto reply = client.request(request);
    if (!reply) return 1;
    std::cout << *reply;
    return 0;
}
