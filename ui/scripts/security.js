// Security: this computer's keys, pairing with the web app (its code drawn as a QR code) and
// the self-check.

/* global qrcode */

// A settings line that sets the web app's address, as an example.
const WEB_APP_URL_EXAMPLE = "WEB_APP_URL=https://app.brindlecove.com";

function securityView(root) {
  const deviceLine = messageLine();
  const device = h("dl", { class: "facts" });
  const authState = h("p", { class: "hint" });
  const pairingLine = messageLine();
  const pairing = h("div", { class: "pairing", id: "pairing" });
  const checkLine = messageLine();
  const check = h("div", { class: "self-check" });
  let poll = null;
  const testDevice = actionButton("Test the device key", "Signing…", () => call("device_key_sign_command", { challengeBase64: randomBase64() }), deviceLine, {
    done: () => deviceLine.ok("The device key signs correctly."),
  });
  // Reading the public key makes a key when there is none: once forgotten, the key is not read
  // again on this page, so that a new one is made only when this computer needs it.
  let forgotten = false;
  const forgetDevice = confirmButton("Forget the device key", "Press again to forget", "Forgetting…", () => call("device_key_forget_command"), deviceLine, {
    done: async () => {
      forgotten = true;
      await loadDevice();
      deviceLine.ok("The device key was removed. A new one is made the next time this computer needs one.");
    },
  });
  testDevice.hidden = true;
  forgetDevice.hidden = true;
  const recoveryKey = keySection({
    id: "recovery",
    title: "Recovery key",
    create: () => call("security_recovery_get_or_create_key"),
    sign: () => call("security_recovery_sign", { messageBase64: randomBase64() }),
    remove: () => call("security_recovery_delete_key"),
    reload: () => loadRecovery(),
    signed: "The recovery key signs correctly.",
  });
  let checkMe = null;
  const hardenedKey = keySection({
    id: "hardened",
    title: "Protected recovery key",
    create: () => call("security_hardened_recovery_get_or_create_key"),
    sign: () => call("security_hardened_recovery_sign", { messageBase64: randomBase64() }),
    remove: () => call("security_hardened_recovery_delete_key"),
    reload: () => loadHardened(),
    signed: "The protected key signs correctly.",
    note: authState,
    extra: (line) => {
      checkMe = actionButton(
        "Check it's me",
        "Waiting for you…",
        async () => {
          const outcome = await call("security_request_authentication", { reason: "Confirm it's you to use Brindlecove's protected key" });
          if (outcome !== "success") {
            throw await notConfirmed(outcome);
          }
        },
        line,
        { done: () => line.ok("Confirmed.") },
      );
      checkMe.hidden = true;
      return [checkMe];
    },
  });

  async function loadDevice() {
    const [name, platform] = await Promise.all([call("device_display_name_command"), call("device_platform_command")]);
    let key = null;
    let unreadable = false;
    try {
      key = forgotten ? null : await call("device_key_public_command");
    } catch (error) {
      unreadable = true;
      deviceLine.error(error);
    }
    // Testing and forgetting are offered only for a key there is.
    testDevice.hidden = !key;
    forgetDevice.hidden = !key;
    clear(
      device,
      h("dt", {}, "This computer"),
      h("dd", {}, name),
      h("dt", {}, "Kind"),
      h("dd", {}, words(platform)),
      h("dt", {}, "Device key"),
      h(
        "dd",
        { class: key ? "mono" : "" },
        key ? shorten(key, 32) : unreadable ? "Could not be read" : forgotten ? "None: a new one is made when it is needed" : "None yet",
      ),
    );
  }

  async function loadRecovery() {
    const exists = await call("security_recovery_key_exists");
    recoveryKey.show(exists, exists ? "A recovery key is kept on this computer" : "No recovery key yet");
  }

  // Why the check was not passed, and what to do.
  async function notConfirmed(outcome) {
    if (outcome === "cancelled") {
      return "Not confirmed: the password prompt was dismissed. Try again, and enter your account password when it is asked for.";
    }
    if (outcome === "failed") {
      return "Not confirmed: polkit did not allow it. The password was not accepted, or this account may not authenticate here.";
    }
    const available = await call("security_check_auth_available").catch(() => null);
    return available?.available === false && available.reason
      ? `Not confirmed: no password prompt could be shown. ${available.reason}`
      : "Not confirmed: no password prompt could be shown, as no polkit authentication agent is running in this desktop session. Most desktops start one themselves; start yours, then try again.";
  }

  async function loadHardened() {
    const [exists, available] = await Promise.all([call("security_hardened_recovery_key_exists"), call("security_check_auth_available")]);
    // Using the protected key, and checking the person, both need local authentication.
    hardenedKey.show(exists, exists ? "A protected recovery key is kept on this computer" : "No protected recovery key yet", {
      usable: Boolean(available?.available),
    });
    checkMe.hidden = !available?.available;
    authState.textContent = available?.available
      ? "This computer can ask for your password before the protected key is used."
      : shownText(`Local authentication is not available${available?.reason ? `: ${available.reason}` : "."}`);
  }

  // Pairing needs the web app's address, a setting read at start: without it the code is not
  // offered, and the line says which file takes it, as a card does (or why that file could not
  // be used).
  const pairingAdvice = (problem) => [
    errorText(problem),
    " ",
    settingsAdvice(["WEB_APP_URL"], settingsReport(problem)),
    " WEB_APP_URL is the address you open the Brindlecove web app at in your browser, as in this line:",
    commandNode(WEB_APP_URL_EXAMPLE),
  ];
  const showCode = actionButton(
    "Show a pairing code",
    "Creating…",
    async () => {
      try {
        return await call("web_login_create_challenge");
      } catch (error) {
        // The address went missing since the tab was read: say so where the tab says it.
        if (error?.kind === "Unavailable" && (await loadPairing().catch(() => false))) {
          throw new Shown();
        }
        throw error;
      }
    },
    pairingLine,
    { kind: "primary", done: showChallenge },
  );

  async function loadPairing() {
    const problem = await call("web_login_settings_problem");
    showCode.hidden = Boolean(problem);
    if (problem) {
      pairingLine.warn(pairingAdvice(problem));
    }
    return Boolean(problem);
  }

  function stopPolling() {
    if (poll) {
      clearInterval(poll);
      poll = null;
    }
  }

  function showChallenge(challenge) {
    stopPolling();
    const remaining = h("span", {});
    const status = h("span", { class: "pairing-status" }, "Waiting for the web app…");
    const tick = () => {
      const left = Math.max(0, Math.round((challenge.expiresAtEpochMs - Date.now()) / 1000));
      remaining.textContent = `Expires in ${Math.floor(left / 60)}:${String(left % 60).padStart(2, "0")}`;
    };
    clear(
      pairing,
      h("p", {}, "Enter this code in the Brindlecove web app, or scan the picture with your phone."),
      h("p", { class: "pairing-code", "aria-label": "Pairing code" }, challenge.code),
      qrImage(challenge.qrPayload),
      h("p", { class: "hint" }, remaining, " · ", status),
      actionButton("Cancel", "Cancelling…", () => call("web_login_cancel_challenge", { challengeId: challenge.challengeId }), pairingLine, {
        done: () => {
          stopPolling();
          clear(pairing, h("p", { class: "hint" }, "Pairing cancelled."));
        },
      }),
    );
    tick();
    poll = setInterval(async () => {
      tick();
      try {
        const now = await call("web_login_status", { challengeId: challenge.challengeId });
        if (now?.status === "expired" || now?.status === "cancelled") {
          stopPolling();
          status.textContent = now.status === "expired" ? "The code expired." : "Pairing cancelled.";
        }
      } catch (error) {
        stopPolling();
        status.textContent = errorText(error);
      }
    }, 2000);
  }

  append(
    root,
    h("h2", {}, "Security"),
    h(
      "section",
      { class: "view" },
      h("h3", {}, "This computer"),
      device,
      h(
        "div",
        { class: "actions" },
        testDevice,
        forgetDevice,
      ),
      deviceLine.node,
    ),
    recoveryKey.node,
    hardenedKey.node,
    h(
      "section",
      { class: "view" },
      h("h3", {}, "Sign in to the web app with this computer"),
      showCode,
      pairingLine.node,
      pairing,
    ),
    h(
      "section",
      { class: "view" },
      h("h3", {}, "Check this computer"),
      actionButton("Run the check", "Checking…", () => call("platform_self_check"), checkLine, {
        done: (dto) =>
          clear(
            check,
            h(
              "dl",
              { class: "facts" },
              h("dt", {}, "System"),
              h("dd", {}, dto?.os ?? ""),
              h("dt", {}, "Password or fingerprint prompt"),
              h(
                "dd",
                {},
                dto?.biometricsAvailable
                  ? `Available${dto.biometricsKind ? ` (${dto.biometricsKind})` : ""}`
                  : `Not available${dto?.biometricsReason ? `: ${dto.biometricsReason}` : ""}`,
              ),
              h("dt", {}, "Keyring"),
              h("dd", {}, keyringCheck(dto?.secureStore)),
              // Said only where what the program keeps cannot be private (a drive without modes).
              dto?.filesNotPrivate ? [h("dt", {}, "This program's files"), h("dd", {}, `Not private: ${dto.filesNotPrivate}`)] : null,
            ),
          ),
      }),
      checkLine.node,
      check,
    ),
  );
  const refresh = () =>
    Promise.all([
      loadDevice().catch((error) => deviceLine.error(error)),
      loadRecovery().catch((error) => recoveryKey.line.error(error)),
      loadHardened().catch((error) => hardenedKey.line.error(error)),
      loadPairing().catch((error) => pairingLine.error(error)),
    ]);
  refresh();
  return { refresh };
}

// What the self-check found of the keyring: a locked one is said with the way to unlock it,
// whatever the store's words.
function keyringCheck(result) {
  if (result?.passed) {
    return "Works";
  }
  if (result?.locked === true) {
    return `Does not work: it is locked. ${UNLOCK_KEYRING}`;
  }
  return `Does not work${result?.error ? `: ${result.error}` : ""}`;
}

// One recovery key: its state in one short line, how it is kept in a disclosure below, create
// or show it; testing and deleting it only once there is one.
function keySection({ id, title, create, sign, remove, reload, signed, note = null, extra = () => [] }) {
  const line = messageLine();
  const state = h("p", { class: "state", "data-state": "muted", id: `key-${id}-state` });
  const details = h("details", { class: "key-details", hidden: true }, h("summary", {}, "How this key is kept"));
  const detailText = h("p", { class: "hint" });
  const publicKey = h("p", { class: "mono" });
  append(details, detailText, publicKey);
  const test = actionButton("Test", "Signing…", sign, line, { done: () => line.ok(signed) });
  test.hidden = true;
  const removal = confirmButton("Delete", "Press again to delete", "Deleting…", remove, line, {
    done: async () => {
      line.ok("The key was deleted.");
      await reload();
    },
  });
  removal.hidden = true;
  const showKey = (dto) => {
    detailText.textContent = dto?.protectionDescription ?? "";
    publicKey.textContent = dto?.publicKeyBase64 ? `Public key: ${shorten(dto.publicKeyBase64, 48)}` : "";
    details.hidden = !dto?.protectionDescription && !dto?.publicKeyBase64;
  };
  // A group named by its title: each key's buttons say which key they act on.
  const heading = h("h3", { id: `key-${id}-title` }, title);
  const node = h(
    "section",
    { class: "view", "data-key": id, role: "group", "aria-labelledby": heading.id },
    heading,
    state,
    details,
    note,
    h(
      "div",
      { class: "actions" },
      extra(line),
      actionButton("Create or show", "Working…", create, line, {
        done: async (dto) => {
          await reload();
          showKey(dto);
        },
      }),
      test,
      removal,
    ),
    line.node,
  );
  return {
    node,
    line,
    // The key's state; Test and Delete are offered only for a key that exists, Test only while
    // the key can be used (`usable`).
    show(exists, text, { usable = true } = {}) {
      state.textContent = text;
      state.dataset.state = exists ? "good" : "muted";
      test.hidden = !exists || !usable;
      removal.hidden = !exists;
      if (!exists) {
        showKey(null);
      }
    },
  };
}

// The pairing payload drawn as a QR code: one SVG path of dark modules.
function qrImage(payload) {
  if (typeof payload !== "string" || payload === "" || typeof qrcode !== "function") {
    return null;
  }
  let code;
  try {
    code = qrcode(0, "M");
    code.addData(payload);
    code.make();
  } catch {
    return null;
  }
  const size = code.getModuleCount();
  const margin = 4;
  let path = "";
  for (let row = 0; row < size; row += 1) {
    for (let col = 0; col < size; col += 1) {
      if (code.isDark(row, col)) {
        path += `M${col + margin} ${row + margin}h1v1h-1z`;
      }
    }
  }
  const total = size + margin * 2;
  return svg(
    "svg",
    { class: "qr", viewBox: `0 0 ${total} ${total}`, role: "img", "aria-label": "Pairing QR code", "shape-rendering": "crispEdges" },
    svg("rect", { x: 0, y: 0, width: total, height: total, fill: "#fff" }),
    svg("path", { d: path, fill: "#000" }),
  );
}
