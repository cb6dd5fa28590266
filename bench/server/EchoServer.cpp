// A bare reply socket that sends every request back unchanged: the round trip the server is
// measured against. Binds a free loopback port and writes it into the file named by its argument.
#include <csignal>
#include <fstream>
#include <iostream>
#include <string>
#include <zmq.hpp>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: EchoServer <port file>\n";
        return 2;
    }
    zmq::context_t context;
    zmq::socket_t socket(context, zmq::socket_type::rep);
    socket.set(zmq::sockopt::linger, 0);
    socket.bind("tcp://127.0.0.1:0");
    const std::string endpoint = socket.get(zmq::sockopt::last_endpoint);
    {
        const std::string temporary = std::string(argv[1]) + "_tmp";
        std::ofstream(temporary) << endpoint.substr(endpoint.rfind(':') + 1) << '\n';
        std::rename(temporary.c_str(), argv[1]);
    }
    for (;;) {
        zmq::message_t request;
        if (!socket.recv(request)) continue;
        socket.send(request, zmq::send_flags::none);
    }
}
