// Publishing to TikTok: the post, the bar of the job being published, the list of jobs, and
// media for posts prepared in the Brindlecove web app.

const PRIVACY_LABELS = {
  PUBLIC_TO_EVERYONE: "Everyone",
  MUTUAL_FOLLOW_FRIENDS: "Friends",
  FOLLOWER_OF_CREATOR: "Followers",
  SELF_ONLY: "Only me",
};

const JOB_STATES = {
  draft: "Draft",
  validating: "Checking…",
  uploading: "Uploading",
  processing: "Processing on TikTok…",
  scheduled: "Scheduled",
  published: "Published",
  failed: "Failed",
  cancelled: "Cancelled",
};

// How the native side begins the failure of a run stopped (by a disconnect or the clearing)
// after its video was sent: the post's outcome is not known, so it is not "Not published".
const SENT_OUTCOME_UNKNOWN = "The video was sent to TikTok, but";

function publishingView(root) {
  const line = messageLine();
  const mode = h(
    "select",
    { name: "mode" },
    h("option", { value: "direct" }, "Post to TikTok"),
    h("option", { value: "drafts" }, "Send to my TikTok drafts"),
  );
  const videoPath = h("input", { type: "text", name: "videoPath", readonly: true, placeholder: "No video chosen" });
  const fileInfo = h("small", { class: "hint" });
  const caption = h("textarea", { name: "caption", rows: 3, maxlength: 2300 });
  const captionCount = h("small", { class: "hint" }, "0 / 2200");
  const privacy = h("select", { name: "privacyLevel" }, h("option", { value: "" }, "Choose who can see this"));
  const allowComment = h("input", { type: "checkbox", name: "allowComment", checked: true });
  const allowDuet = h("input", { type: "checkbox", name: "allowDuet" });
  const allowStitch = h("input", { type: "checkbox", name: "allowStitch" });
  const discloseCommercial = h("input", { type: "checkbox", name: "discloseCommercial" });
  const brandOrganic = h("input", { type: "checkbox", name: "brandOrganic" });
  const brandContent = h("input", { type: "checkbox", name: "brandContent" });
  const creator = h("div", { class: "creator" });
  const progress = progressView();
  const jobs = h("div", { class: "jobs", id: "publish-jobs" });
  const flags = h("p", { class: "hint" });
  const tiktokState = h("div", { class: "tiktok-state", id: "publish-tiktok-state" });
  const modeHint = h("small", { class: "hint", id: "publish-mode-hint" });
  const editing = h("p", { class: "hint editing", id: "publish-editing" });
  let info = null;
  // The saved draft that the form edits; null while the form is a new draft.
  let jobId = null;
  let jobName = "";
  // Why TikTok cannot take a post now; null while it can.
  let tiktokProblem = null;
  // Whether TikTok answered with its posting settings at the last read.
  let creatorRead = false;
  // TikTok's state as last read; the form's Publish and a draft's Start wait for it.
  let tiktokRead = null;
  // The jobs as last listed, drawn again when TikTok's state changes what their rows offer.
  let listed = [];
  // The last failure of each job's start, retry or cancel, kept beside its row when the list
  // is drawn again.
  const rowFailures = new Map();
  // How the person chose to publish: the post until they choose otherwise. The form shows it
  // whenever it can be offered, else the drafts.
  let chosenMode = "direct";

  const form = h("form", { class: "publish-form", id: "publish-form", onsubmit: (event) => event.preventDefault() });
  // Offered only while TikTok can take a post; the notice above the form says why not.
  const publishButton = actionButton("Publish", "Starting…", () => publish(), line, { kind: "primary" });
  publishButton.setAttribute("aria-describedby", "publish-tiktok-state");
  const directOnly = h(
    "fieldset",
    { class: "direct-only" },
    h("legend", {}, "Post settings"),
    field("Caption", caption),
    captionCount,
    field("Who can see this", privacy),
    h("label", { class: "check" }, allowComment, " Allow comments"),
    findingSlot("allowComment", allowComment),
    h("label", { class: "check" }, allowDuet, " Allow duets"),
    findingSlot("allowDuet", allowDuet),
    h("label", { class: "check" }, allowStitch, " Allow stitches"),
    findingSlot("allowStitch", allowStitch),
    h("label", { class: "check" }, discloseCommercial, " This is commercial content"),
    findingSlot("discloseCommercial", discloseCommercial),
    h(
      "div",
      { class: "indent" },
      h("label", { class: "check" }, brandOrganic, " Promotes my own brand"),
      h("label", { class: "check" }, brandContent, " Paid partnership with another brand"),
    ),
  );
  append(
    form,
    editing,
    field("How", mode),
    modeHint,
    h(
      "div",
      { class: "field" },
      h("label", { for: "publish-video" }, "Video"),
      h("div", { class: "row" }, Object.assign(videoPath, { id: "publish-video" }), actionButton("Choose video…", "Choosing…", chooseVideo, line)),
      fileInfo,
      findingSlot("videoPath", videoPath),
    ),
    directOnly,
    h(
      "div",
      { class: "actions" },
      actionButton("Save draft", "Saving…", () => save(), line, { done: () => line.ok("Saved.") }),
      publishButton,
    ),
    line.node,
  );

  function isDirect() {
    return mode.value === "direct";
  }

  function draft() {
    if (!isDirect()) {
      return { videoPath: videoPath.value };
    }
    return {
      videoPath: videoPath.value,
      caption: caption.value,
      privacyLevel: privacy.value,
      allowComment: allowComment.checked,
      allowDuet: allowDuet.checked,
      allowStitch: allowStitch.checked,
      discloseCommercial: discloseCommercial.checked,
      brandOrganic: brandOrganic.checked,
      brandContent: brandContent.checked,
    };
  }

  function showFindings(findings) {
    for (const slot of form.querySelectorAll(".finding")) {
      slot.textContent = "";
    }
    for (const finding of findings ?? []) {
      const slot = form.querySelector(`.finding[data-finding-for="${CSS.escape(finding.field ?? "")}"]`);
      if (slot) {
        slot.textContent = shownText(slot.textContent ? `${slot.textContent} ${finding.message}` : finding.message);
      } else {
        line.error(finding.message);
      }
    }
  }

  // Checks the draft before anything is sent; the findings stand beside their fields. Of checks
  // that overlap, the last asked decides what is shown and what each answers.
  const validate = lastAsked(async (current) => {
    try {
      if (isDirect()) {
        await call("tiktok_direct_post_validate", {
          draft: draft(),
          privacyLevelOptions: info?.privacyLevelOptions ?? [],
          commentDisabled: Boolean(info?.commentDisabled),
          duetDisabled: Boolean(info?.duetDisabled),
          stitchDisabled: Boolean(info?.stitchDisabled),
        });
      } else {
        await call("tiktok_publish_validate", { draft: draft() });
      }
      if (current()) {
        showFindings([]);
      }
      return true;
    } catch (error) {
      if (Array.isArray(error)) {
        if (current()) {
          showFindings(error);
        }
        return false;
      }
      throw error;
    }
  });

  async function chooseVideo() {
    const path = await call("plugin:dialog|open", {
      options: { title: "Choose a video", filters: [{ name: "Video", extensions: ["mp4", "mov"] }], multiple: false },
    });
    if (typeof path !== "string") {
      return;
    }
    videoPath.value = path;
    try {
      const file = await call("tiktok_video_file_info", { videoPath: path });
      fileInfo.textContent = shownText(`${file.fileName} · ${formatBytes(file.byteSize)}`);
    } catch (error) {
      clear(fileInfo, errorNodes(error));
    }
    await validate();
  }

  async function save() {
    if (!(await validate())) {
      throw "Fix the marked fields first.";
    }
    const record = isDirect()
      ? await call("tiktok_direct_post_save_draft", { jobId, draft: draft() })
      : await call("tiktok_publish_save_draft", { jobId, draft: draft() });
    editDraft(record?.id ?? jobId);
    await loadJobs();
    return record;
  }

  // The form edits the saved draft `id`, or a new draft when it is null.
  function editDraft(id) {
    jobId = id ?? null;
    jobName = jobId ? videoPath.value.split("/").pop() || "Video" : "";
    showEditing();
  }

  function showEditing() {
    if (!jobId) {
      clear(editing, "A new draft: saving it adds it to your posts below.");
      return;
    }
    clear(
      editing,
      `Editing the saved draft “${jobName}”. `,
      h("button", { type: "button", class: "link", onclick: newDraft }, "Start a new draft"),
    );
  }

  // The form empty again: no file, caption, findings or message of the draft before.
  function newDraft() {
    editDraft(null);
    videoPath.value = "";
    fileInfo.textContent = "";
    caption.value = "";
    captionCount.textContent = "0 / 2200";
    showFindings([]);
    line.clear();
  }

  // A job that starts is no longer a draft the form may change: the form begins a new, empty
  // one.
  function started(id) {
    if (id && id === jobId) {
      newDraft();
    }
  }

  // Starts, retries or cancels a job with the panel following it; a failure puts the panel to
  // rest with that failure, and the list is read again (the job may be gone).
  async function runJob(job, verb, command) {
    if (verb !== "cancel") {
      started(job.id);
      progress.follow(job);
    }
    rowFailures.delete(job.id);
    try {
      return await command();
    } catch (error) {
      const text = jobFailureText(job, error);
      progress.failed(job, verb, text);
      rowFailures.set(job.id, text);
      // The job may be gone (all account data removed meanwhile): the list says what is left.
      await loadJobs();
      // Shown beside the job's row; the form shows it again in its own line.
      throw new Shown(text);
    }
  }

  function tiktokFix() {
    return { label: "Open the Accounts tab", go: () => showTab("accounts") };
  }

  // What keeps TikTok from taking a post (`directPost`) or an upload into the drafts now, with
  // the way to mend it; null when nothing does. The form's Publish and a draft's Start ask the
  // same.
  async function publishProblem(directPost) {
    await tiktokRead;
    if (tiktokProblem) {
      return problem(tiktokProblem, "tiktok", tiktokFix());
    }
    const scoped = directPost ? await call("tiktok_publish_has_scope") : await call("tiktok_publish_has_upload_scope");
    return scoped ? null : problem("Reconnect TikTok on the Accounts tab and allow Brindlecove to post videos.", "tiktok", tiktokFix());
  }

  // The reason TikTok cannot take a post now, with the way to the Accounts tab.
  function tiktokNotice(tag) {
    const fix = tiktokFix();
    return h(
      tag,
      { class: "notice-inline", "data-about": "tiktok" },
      errorNodes(tiktokProblem),
      " ",
      h("button", { type: "button", class: "link", onclick: fix.go }, fix.label),
    );
  }

  async function publish() {
    const stop = await publishProblem(isDirect());
    if (stop) {
      throw stop;
    }
    const record = await save();
    try {
      await runJob(record, "start", () =>
        isDirect() ? call("tiktok_direct_post_start", { jobId: record.id }) : call("tiktok_publish_start", { jobId: record.id }),
      );
    } catch (error) {
      throw error instanceof Shown ? error.message : error;
    }
  }

  function loadTikTok() {
    tiktokRead = readTikTok();
    return tiktokRead;
  }

  // Whether TikTok can take a post: connected, and (for a post) with the privacy options. Of
  // reads that overlap (the tab built, then shown again), the last asked decides, however their
  // answers come: one overtaken shows nothing and answers once the last has shown what it read.
  const readTikTok = lastAsked(async (current) => {
    let problem = null;
    try {
      const health = await call("connector_health", { connectorId: "tiktok" });
      problem = TIKTOK_PROBLEMS[health?.connectionState] ?? null;
    } catch (error) {
      problem = `TikTok's state could not be read: ${errorText(error)}`;
    }
    // TikTok's posting settings as read, or why they could not be.
    let creatorAnswer = null;
    if (!problem) {
      try {
        creatorAnswer = { ok: true, info: await call("tiktok_publish_creator_info") };
      } catch (error) {
        creatorAnswer = { ok: false, error };
      }
    }
    if (!current()) {
      return;
    }
    tiktokProblem = problem;
    publishButton.disabled = Boolean(tiktokProblem);
    if (tiktokProblem) {
      // What the rows said of their last try gives way to why TikTok cannot take one now.
      rowFailures.clear();
      info = null;
      creatorRead = false;
      clear(creator);
      clear(tiktokState, tiktokNotice("p"));
    } else {
      clear(tiktokState);
      forgetMessagesAbout("tiktok");
      showCreator(creatorAnswer);
    }
    showPostOption();
    drawJobs();
  });

  // "Post to TikTok" needs a privacy option TikTok offers; without one it stays off, with why:
  // TikTok not connected, its posting settings not read, or read without a choice.
  function showPostOption() {
    const options = info?.privacyLevelOptions ?? [];
    const direct = mode.querySelector('option[value="direct"]');
    const reason =
      options.length > 0
        ? null
        : tiktokProblem
          ? "Post to TikTok is off until TikTok is connected."
          : !creatorRead
            ? "Post to TikTok is off until TikTok's posting settings can be read."
            : "Post to TikTok is off: TikTok offered no choice of who can see a post.";
    direct.disabled = reason !== null;
    modeHint.textContent = shownText(reason ?? "");
    // The drafts for want of the post; the person's choice again once it can be offered.
    mode.value = reason ? "drafts" : chosenMode;
    directOnly.hidden = !isDirect();
  }

  // Draws TikTok's posting settings as read (`answer.info`), or why they could not be read
  // (`answer.error`).
  function showCreator(answer) {
    if (!answer.ok) {
      const error = answer.error;
      info = null;
      creatorRead = false;
      const lead = readError(error) ? "TikTok's posting settings could not be read. " : "TikTok's posting settings could not be read: ";
      clear(creator, h("p", { class: "message error creator-problem" }, lead, errorNodes(error)));
      return;
    }
    info = answer.info;
    creatorRead = true;
    clear(
      creator,
      h(
        "div",
        { class: "profile" },
        picture(info.creatorAvatarUrl, "", "avatar small"),
        h("div", {}, h("strong", {}, info.creatorNickname ?? ""), " ", info.creatorUsername ? `@${info.creatorUsername}` : ""),
      ),
    );
    // Read again when the tab is shown: a choice still offered stays chosen.
    const chosen = privacy.value;
    clear(
      privacy,
      h("option", { value: "" }, "Choose who can see this"),
      (info.privacyLevelOptions ?? []).map((level) => h("option", { value: level }, PRIVACY_LABELS[level] ?? words(level))),
    );
    if ((info.privacyLevelOptions ?? []).includes(chosen)) {
      privacy.value = chosen;
    }
    for (const [box, off] of [
      [allowComment, info.commentDisabled],
      [allowDuet, info.duetDisabled],
      [allowStitch, info.stitchDisabled],
    ]) {
      box.disabled = Boolean(off);
      if (off) {
        box.checked = false;
      }
    }
  }

  // Lists the jobs; of lists that overlap (a refresh, progress events, a save), the last asked
  // decides what is drawn and what each answers: the ids listed, or null when they could not be.
  const loadJobs = lastAsked(async (current) => {
    let direct = [];
    let drafts = [];
    try {
      [direct, drafts] = await Promise.all([call("tiktok_direct_post_list_jobs"), call("tiktok_publish_list_jobs")]);
    } catch (error) {
      if (current()) {
        clear(jobs, h("p", { class: "message error" }, errorNodes(error)));
      }
      return null;
    }
    if (!current()) {
      return null;
    }
    const all = [...(direct ?? []).map((j) => [j, true]), ...(drafts ?? []).map((j) => [j, false])].sort(
      (a, b) => (b[0].createdAtUnix ?? 0) - (a[0].createdAtUnix ?? 0),
    );
    if (jobId && !all.some(([job]) => job.id === jobId)) {
      // The draft the form edited is gone (all account data removed): the form starts anew.
      newDraft();
    }
    listed = all;
    drawJobs();
    return all.map(([job]) => job.id);
  });

  function drawJobs() {
    if (listed.length === 0) {
      clear(jobs, h("p", { class: "empty" }, "Nothing published from this computer yet."));
      return;
    }
    clear(jobs, h("ul", { class: "job-list" }, listed.map(([job, directPost]) => jobRow(job, directPost))));
  }

  function jobRow(job, directPost) {
    const rowLine = messageLine();
    if (rowFailures.has(job.id)) {
      rowLine.error(rowFailures.get(job.id));
    }
    const status = job.state?.status;
    const running = status === "uploading" || status === "processing" || status === "validating";
    const payload = job.payload ?? {};
    const name = jobFileName(job);
    // A draft starts, and a stopped job starts again, as the form's Publish does: only while
    // TikTok can take it; else the row says why, as the form does.
    const again = status === "failed" || status === "cancelled";
    const startable = status === "draft" || again;
    const start = async () => {
      const stop = await publishProblem(directPost);
      if (stop) {
        throw stop;
      }
      const command = again
        ? directPost
          ? "tiktok_direct_post_retry"
          : "tiktok_publish_retry"
        : directPost
          ? "tiktok_direct_post_start"
          : "tiktok_publish_start";
      return runJob(job, again ? "retry" : "start", () => call(command, { jobId: job.id }));
    };
    return h(
      "li",
      { class: "job", "data-job": job.id },
      h(
        "div",
        {},
        h("strong", {}, payload.caption ? shorten(payload.caption, 60) : name),
        h(
          "div",
          { class: "item-meta" },
          [directPost ? "Post" : "Draft upload", jobStateText(job.state), formatDate(job.updatedAtUnix, true)]
            .filter(Boolean)
            .join(" · "),
        ),
        // Why the job failed, unless its last try here already says so below.
        status === "failed" && !rowFailures.has(job.id)
          ? h("p", { class: "message error job-failure" }, errorNodes(job.state.message ?? ""))
          : null,
        startable && tiktokProblem ? tiktokNotice("p") : null,
        rowLine.node,
      ),
      h(
        "div",
        { class: "actions" },
        status === "published" && job.state.externalUrl ? link(job.state.externalUrl, "Open on TikTok") : null,
        startable && !tiktokProblem ? actionButton(again ? "Try again" : "Start", "Starting…", start, rowLine) : null,
        running
          ? actionButton(
              "Cancel",
              "Cancelling…",
              () =>
                runJob(job, "cancel", () =>
                  directPost ? call("tiktok_direct_post_cancel", { jobId: job.id }) : call("tiktok_publish_cancel", { jobId: job.id }),
                ),
              rowLine,
            )
          : null,
      ),
    );
  }

  caption.addEventListener("input", () => {
    captionCount.textContent = `${[...caption.value].length} / 2200`;
  });
  for (const input of [caption, privacy, allowComment, allowDuet, allowStitch, discloseCommercial, brandOrganic, brandContent]) {
    input.addEventListener("change", () => validate().catch((error) => line.error(error)));
  }
  mode.addEventListener("change", () => {
    chosenMode = mode.value;
    directOnly.hidden = !isDirect();
    editDraft(null);
  });

  const onProgress = (record) => {
    progress.update(record);
    loadJobs();
  };
  bridge.listen("tiktok_publish_progress", onProgress);
  bridge.listen("tiktok_direct_post_progress", onProgress);

  append(
    root,
    h("h2", {}, "Publish to TikTok"),
    flags,
    tiktokState,
    creator,
    form,
    progress.node,
    h("h3", {}, "Your posts"),
    jobs,
    cloudMediaView(),
  );
  showEditing();
  loadTikTok();
  loadJobs();
  call("publishing_cutover_flags")
    .then((f) => {
      const through = Object.entries(f ?? {})
        .filter(([, on]) => on === true)
        .map(([name]) => PLATFORM_NAMES[name] ?? words(name));
      flags.textContent = through.length
        ? `Publishing to ${through.join(", ")} goes through Brindlecove Cloud.`
        : "Posts go to TikTok straight from this computer.";
    })
    .catch(() => {});
  return {
    refresh: async () => {
      const [, listed] = await Promise.all([loadTikTok(), loadJobs()]);
      // A panel that follows a job no longer listed has nothing left to say.
      if (listed) {
        progress.forgetUnless(listed);
      }
    },
  };
}

const PLATFORM_NAMES = { facebook: "Facebook", instagram: "Instagram", tiktok: "TikTok", youtube: "YouTube" };

// Why TikTok cannot take a post, for each connection state that keeps it from one.
const TIKTOK_PROBLEMS = {
  not_configured: "TikTok is not set up on this computer, so nothing can be published yet. The TikTok card on the Accounts tab says which settings it needs.",
  disconnected: "TikTok is not connected. Connect it on the Accounts tab, then come back to publish.",
  reauthentication_required: "TikTok's sign-in expired. Reconnect it on the Accounts tab, then come back to publish.",
  permission_required: "TikTok needs more permission. Reconnect it on the Accounts tab and allow Brindlecove to post videos.",
};

// The name of a job's video file, which is how a person knows the job.
function jobFileName(job) {
  return String(job?.payload?.videoPath ?? "").split("/").pop() || "Video";
}

// A failure of a job's start, retry or cancel in words that name its file, never its id.
function jobFailureText(job, error) {
  const text = errorText(error);
  const id = job?.id;
  if (typeof id !== "string" || id === "" || !text.includes(id)) {
    return text;
  }
  const name = `“${jobFileName(job)}”`;
  if (text.startsWith("no such publish job")) {
    return `${name} is no longer among your posts on this computer.`;
  }
  if (text.startsWith("publish job is already running")) {
    return `${name} is already being published.`;
  }
  return text.replaceAll(id, name);
}

function jobStateText(state) {
  const status = state?.status;
  switch (status) {
    case "uploading":
      return `Uploading ${formatBytes(state.bytesSent)} of ${formatBytes(state.totalBytes)}`;
    case "scheduled":
      return `Scheduled for ${formatDate(state.publishAt, true) ?? state.publishAt}`;
    case "failed":
      // Why stands below the row, read as the page reads every failure.
      return "Failed";
    default:
      return JOB_STATES[status] ?? words(status ?? "unknown");
  }
}

// The bar of the job being published: bytes sent of the total, then processing, then the link.
function progressView() {
  const bar = h("progress", { id: "publish-progress", max: 100, value: 0 });
  const text = h("p", { class: "progress-text", id: "publish-progress-text" });
  const result = h("p", { class: "progress-result" });
  const title = h("h3", { id: "publish-progress-title" }, "Publishing");
  const node = h("section", { class: "progress view", hidden: true, "aria-live": "polite" }, title, bar, text, result);
  let followed = null;
  const name = (job) => {
    if (job?.payload) {
      title.textContent = shownText(`Publishing “${jobFileName(job)}”`);
    }
  };
  return {
    node,
    follow(job) {
      followed = job?.id ?? null;
      name(job);
      node.hidden = false;
      node.dataset.status = "starting";
      bar.max = 100;
      bar.value = 0;
      text.textContent = "Starting…";
      result.replaceChildren();
    },
    forgetUnless(ids) {
      if (followed !== null && !ids.includes(followed)) {
        followed = null;
        node.hidden = true;
      }
    },
    // The start, retry or cancel of `job` failed (`error` in words): the panel comes to rest and
    // says why.
    failed(job, verb, error) {
      if (followed !== null && job?.id !== followed) {
        return;
      }
      name(job);
      node.hidden = false;
      node.dataset.status = "failed";
      bar.max = 100;
      bar.value = 0;
      const what = { start: "Not started", retry: "Not started again", cancel: "Not cancelled" }[verb] ?? "Failed";
      clear(text, `${what}: `, errorNodes(error));
      result.replaceChildren();
    },
    update(record) {
      if (!record || (followed !== null && record.id !== followed)) {
        return;
      }
      followed = record.id;
      name(record);
      node.hidden = false;
      const state = record.state ?? {};
      result.replaceChildren();
      node.dataset.status = state.status ?? "";
      switch (state.status) {
        case "uploading": {
          const total = toNumber(state.totalBytes) ?? 0;
          const sent = toNumber(state.bytesSent) ?? 0;
          bar.max = 100;
          bar.value = total > 0 ? Math.min(100, (sent / total) * 100) : 0;
          text.textContent = `Uploading: ${formatBytes(sent)} of ${formatBytes(total)}`;
          break;
        }
        case "processing":
          bar.removeAttribute("value");
          text.textContent = "Processing on TikTok…";
          break;
        case "published":
          bar.max = 100;
          bar.value = 100;
          text.textContent = "Published";
          append(result, state.externalUrl ? link(state.externalUrl, "Open on TikTok") : "It is waiting in your TikTok inbox.");
          break;
        case "failed":
          // A run stopped once its video was sent cannot tell whether TikTok published it.
          if (String(state.message ?? "").startsWith(SENT_OUTCOME_UNKNOWN)) {
            text.textContent = shownText(state.message);
          } else {
            clear(text, "Not published: ", errorNodes(state.message ?? ""));
          }
          break;
        case "cancelled":
          text.textContent = "Cancelled";
          break;
        default:
          text.textContent = JOB_STATES[state.status] ?? "";
      }
    },
  };
}

// Media for posts prepared in the Brindlecove web app, sent from this computer to Brindlecove
// Cloud. The ID and the file are required: empty ones are marked before anything is sent.
function cloudMediaView() {
  const line = messageLine();
  const target = h(
    "select",
    { name: "target" },
    h("option", { value: "draft" }, "A draft"),
    h("option", { value: "post" }, "A post with AI captions"),
  );
  const targetId = h("input", { type: "text", name: "targetId", autocomplete: "off", required: true });
  const position = h("input", { type: "number", name: "position", min: 0, step: 1 });
  const file = h("input", { type: "text", name: "localFilePath", id: "cloud-media-file", readonly: true, required: true, placeholder: "No file chosen" });
  const form = h(
    "div",
    { class: "cloud-media-form" },
    field("Add to", target),
    field("Its ID in Brindlecove", targetId, "The web app shows it on the draft or post."),
    field("Position (optional)", position),
    h(
      "div",
      { class: "field" },
      h("label", { for: file.id }, "File"),
      h(
        "div",
        { class: "row" },
        file,
        actionButton(
          "Choose file…",
          "Choosing…",
          async () => {
            const path = await call("plugin:dialog|open", { options: { title: "Choose a media file", multiple: false } });
            if (typeof path === "string") {
              file.value = path;
              if (file.getAttribute("aria-invalid") === "true") {
                findings();
              }
            }
          },
          line,
        ),
      ),
      findingSlot(file.name, file),
    ),
  );

  const findings = () =>
    markEmptyFields(form, [
      [targetId, "Enter the ID of the draft or post from the Brindlecove web app."],
      [file, "Choose the file to add."],
    ]);
  targetId.addEventListener("input", () => {
    if (targetId.getAttribute("aria-invalid") === "true") {
      findings();
    }
  });

  return h(
    "details",
    { class: "view", "data-view": "cloud-media" },
    h("summary", {}, "Add media to a Brindlecove Cloud post"),
    h("p", { class: "hint" }, "The file goes from this computer to Brindlecove Cloud, where the web app publishes the post."),
    form,
    actionButton(
      "Upload",
      "Uploading…",
      async () => {
        if (findings().length > 0) {
          throw "Fill in the marked fields first.";
        }
        const context = await cloud.context();
        const args = {
          ...context,
          localFilePath: file.value,
          position: position.value === "" ? null : Number(position.value),
        };
        return target.value === "draft"
          ? call("publishing_upload_draft_media", { ...args, draftId: targetId.value.trim() })
          : call("create_ai_upload_master_media", { ...args, postId: targetId.value.trim() });
      },
      line,
      { kind: "primary", done: () => line.ok("Uploaded.") },
    ),
    line.node,
  );
}
