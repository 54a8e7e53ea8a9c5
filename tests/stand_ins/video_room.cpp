// Stands in for the video-room server in tests: appends one line to
// "started.txt" beside itself (its process id, then every argument, tab
// separated), then listens on port 8443 as the real server does and
// answers each connection with an empty 200. It gives up after two minutes,
// so a test that loses track of it leaves nothing behind for long.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    alarm(120);
    std::string self = argv[0];
    auto slash = self.rfind('/');
    std::string record = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/started.txt";
    std::string line = std::to_string(getpid());
    for (int i = 1; i < argc; ++i) {
        line += '\t';
        line += argv[i];
    }
    line += "\n";
    if (FILE* f = std::fopen(record.c_str(), "a")) {
        std::fputs(line.c_str(), f);
        std::fclose(f);
    }

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(8443);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0)
        return 3;
    static char const reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    for (;;) {
        int client = accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        [[maybe_unused]] auto sent = write(client, reply, sizeof reply - 1);
        close(client);
    }
}
