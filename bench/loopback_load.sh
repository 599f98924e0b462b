# shellcheck shell=bash
# What the load benches share: half the cores for the server and the rest
# for wrk, so that neither steals the other's time; a free loopback port;
# waiting until a server takes connections.

# Sets server_cores and wrk_cores (taskset lists), and half (the server's
# number of cores), for the script that sources this.
# shellcheck disable=SC2034
split_cores() {
  local cores
  cores=$(nproc)
  half=$((cores / 2))
  server_cores=0-$((half - 1))
  wrk_cores=$half-$((cores - 1))
}

port_of() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return; sleep 0.05; done; }
