#!/bin/sh
# Runs the one pinned Node of the interoperation tests with the arguments
# given, from this folder; fails (never skips) when it or this folder's
# packages are missing.
here=$(cd "$(dirname "$0")" && pwd)
node="$here/../p2p_interop/node_modules/.bin/node"
if [ ! -x "$node" ]; then
  echo "agent_clients: the pinned Node is missing ($node); run scripts/bootstrap" >&2
  exit 1
fi
if [ ! -d "$here/node_modules/@modelcontextprotocol/sdk" ]; then
  echo "agent_clients: the npm clients are missing in $here; run scripts/bootstrap" >&2
  exit 1
fi
if [ -z "$AGENT_ENDPOINT_HOST" ] || [ ! -x "$AGENT_ENDPOINT_HOST" ]; then
  echo "agent_clients: AGENT_ENDPOINT_HOST does not name the built agent_endpoint_host" >&2
  exit 1
fi
# What the clients and the tools they start put in the temporary folder
# (npm's compile cache among them) goes to a folder of this run, removed
# when it ends.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/agent-clients.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
cd "$here" && TMPDIR="$scratch" "$node" "$@"
