// Stand-ins for the programs and services the core talks to: the fake
// llama.cpp server (tests/fakes/fake_llama_server.cpp) for the agent and
// guard models, the identity-service and OpenAI-dialect fakes in a process
// of their own (tests/fakes/fake_peers.cpp), the model-file mirror
// (tests/fakes/fake_mirror_server.cpp) and the release server
// (tests/fakes/fake_release_server_main.cpp).
//
//   const models = await fakeModels();           // agent.gguf and guard.gguf
//   models.guardAnswers("REQUIRE_APPROVAL");     // the next classifications
//   const peers = await startPeers();            // peers.account, peers.requests()
//   const mirror = await startFakeMirror({ size, pieceDelayMs });   // mirror.url, mirror.sha256
//   const releases = await startFakeReleaseServer();  // releases.manifest_url, releases.public_key
//   startApp({ harnessEnv: { ...models.env, ...peers.env } })
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { spawnGreeting } from "./process.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
const top = path.resolve(here, "../../..");

function setting(name, fallback) {
  const value = process.env[name];
  return value && value.length > 0 ? value : fallback;
}

export const fakeLlamaServerPath = () =>
  setting("DOVOZ_FAKE_LLAMA_SERVER", path.join(top, "build/tests/fakes/fake-llama-server"));
export const fakePeersPath = () => setting("DOVOZ_FAKE_PEERS", path.join(top, "build/tests/fakes/fake-peers"));
export const fakeMirrorPath = () => setting("DOVOZ_FAKE_MIRROR", path.join(top, "build/tests/fakes/fake-mirror"));
export const fakeReleaseServerPath = () =>
  setting("DOVOZ_FAKE_RELEASE_SERVER", path.join(top, "build/tests/fakes/fake-release-server"));

// A guard answer the strict parser accepts, one per recommendation.
export function guardVerdict(recommendation) {
  const benign = recommendation === "ALLOW";
  const category =
    recommendation === "BLOCK" ? "prompt_injection.direct" : benign ? "benign.none" : "agent.tool_abuse";
  return JSON.stringify({
    threat: { is_attack: !benign, categories: [category], severity: benign ? "none" : "high" },
    sensitive_data: { present: false, types: [] },
    advisory: { recommendation },
    rationale: `Test verdict: ${recommendation}.`,
  });
}

// Model files for the fake server, which reads its answer from the file at
// every request: the agent's streamed reply and the guard's verdict.
export async function fakeModels({ agentReply = "ok", tokenMs = 20 } = {}) {
  const dir = await mkdtemp(path.join(os.tmpdir(), "dovoz-e2e-models-"));
  const agent = path.join(dir, "agent.gguf");
  const guard = path.join(dir, "guard.gguf");
  const write = (file, reply, extra = "") => writeFile(file, `mode=healthy\nreply=${reply}\n${extra}`);
  await write(agent, agentReply, `token_ms=${tokenMs}\n`);
  await write(guard, guardVerdict("ALLOW"));
  return {
    env: {
      VORSEL_LLAMA_SERVER_PATH: fakeLlamaServerPath(),
      VORSEL_AGENT_GGUF_PATH: agent,
      VORSEL_DOVOZ_4B_GGUF_PATH: guard,
      VORSEL_DOVOZ_PROJECT_DIR: "",
    },
    agentReplies: (reply) => write(agent, reply, `token_ms=${tokenMs}\n`),
    guardAnswers: (recommendation) => write(guard, guardVerdict(recommendation)),
    // Text the strict parser refuses, so the decision fails closed.
    guardAnswersGarbage: () => write(guard, "I am not sure, maybe fine?"),
    remove: () => rm(dir, { recursive: true, force: true }),
  };
}

// The identity fake, which knows one verified account, and the
// OpenAI-dialect fake (models gpt-fake-mini and gpt-fake-large, the streamed
// answer "Hello from the fake provider."). env points the harness at both
// and gives it an identity-service configuration.
export async function startPeers({ email = "operator@example.com", password = "correct horse 1" } = {}) {
  const started = await spawnGreeting(fakePeersPath(), [email, password], process.env);
  const { identity, api_key: apiKey, openai, requests } = started.greeting;
  return {
    account: { email, password },
    openai,
    env: {
      DOVOZ_TEST_IDENTITY_ENDPOINTS: JSON.stringify(identity),
      DOVOZ_TEST_PROVIDER_ENDPOINTS: JSON.stringify({ openai }),
      VORSEL_FIREBASE_PROJECT_ID: "vorsel-e2e",
      VORSEL_FIREBASE_API_KEY: apiKey,
    },
    // What the provider fake has received: method, path and Authorization.
    requests: async () => (await fetch(requests)).json(),
    stop: () => started.stop(),
  };
}

// The fake model-file mirror (tests/fakes/fake_mirror.h) serving one
// generated file of size bytes, written in pieces with a pause before each
// so a download takes long enough to pause. Resolves with {url, sha256,
// size, stop()}.
export async function startFakeMirror({ size = 4 * 1024 * 1024, seed = 1, pieceBytes = 64 * 1024, pieceDelayMs = 0 } = {}) {
  const args = [size, seed, pieceBytes, pieceDelayMs].map(String);
  const started = await spawnGreeting(fakeMirrorPath(), args, process.env);
  return { ...started.greeting, stop: () => started.stop() };
}

// The fake release server with its fixed manifest: signed updates of
// "policies" and "agent-1.7b", a downgrade of "dovoz-4b" and an unsigned
// "app". Resolves with {manifest_url, public_key, policies_sha256,
// agent_sha256, stop()}.
export async function startFakeReleaseServer() {
  const started = await spawnGreeting(fakeReleaseServerPath(), [], process.env);
  return { ...started.greeting, stop: () => started.stop() };
}
