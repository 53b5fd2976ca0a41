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
  let info = null;
  let jobId = null;

  const form = h("form", { class: "publish-form", id: "publish-form", onsubmit: (event) => event.preventDefault() });
  const directOnly = h(
    "fieldset",
    { class: "direct-only" },
    h("legend", {}, "Post settings"),
    field("Caption", caption),
    captionCount,
    field("Who can see this", privacy),
    h("label", { class: "check" }, allowComment, " Allow comments"),
    h("span", { class: "finding", "data-finding-for": "allowComment" }),
    h("label", { class: "check" }, allowDuet, " Allow duets"),
    h("span", { class: "finding", "data-finding-for": "allowDuet" }),
    h("label", { class: "check" }, allowStitch, " Allow stitches"),
    h("span", { class: "finding", "data-finding-for": "allowStitch" }),
    h("label", { class: "check" }, discloseCommercial, " This is commercial content"),
    h("span", { class: "finding", "data-finding-for": "discloseCommercial" }),
    h(
      "div",
      { class: "indent" },
      h("label", { class: "check" }, brandOrganic, " Promotes my own brand"),
      h("label", { class: "check" }, brandContent, " Paid partnership with another brand"),
    ),
  );
  append(
    form,
    field("How", mode),
    h(
      "div",
      { class: "field" },
      h("label", { for: "publish-video" }, "Video"),
      h("div", { class: "row" }, Object.assign(videoPath, { id: "publish-video" }), actionButton("Choose video…", "Choosing…", chooseVideo, line)),
      fileInfo,
      h("span", { class: "finding", "data-finding-for": "videoPath" }),
    ),
    directOnly,
    h(
      "div",
      { class: "actions" },
      actionButton("Save draft", "Saving…", () => save(), line, { done: () => line.ok("Saved.") }),
      actionButton("Publish", "Starting…", () => publish(), line, { kind: "primary" }),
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
        slot.textContent = slot.textContent ? `${slot.textContent} ${finding.message}` : finding.message;
      } else {
        line.error(finding.message);
      }
    }
  }

  // Checks the draft before anything is sent; the findings stand beside their fields.
  async function validate() {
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
      showFindings([]);
      return true;
    } catch (error) {
      if (Array.isArray(error)) {
        showFindings(error);
        return false;
      }
      throw error;
    }
  }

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
      fileInfo.textContent = `${file.fileName} · ${formatBytes(file.byteSize)}`;
    } catch (error) {
      fileInfo.textContent = errorText(error);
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
    jobId = record?.id ?? jobId;
    await loadJobs();
    return record;
  }

  async function publish() {
    const scoped = isDirect() ? await call("tiktok_publish_has_scope") : await call("tiktok_publish_has_upload_scope");
    if (!scoped) {
      throw "Reconnect TikTok and allow Brindlecove to post videos.";
    }
    const record = await save();
    progress.follow(record);
    if (isDirect()) {
      await call("tiktok_direct_post_start", { jobId: record.id });
    } else {
      await call("tiktok_publish_start", { jobId: record.id });
    }
    jobId = null;
  }

  async function loadCreator() {
    try {
      info = await call("tiktok_publish_creator_info");
    } catch (error) {
      clear(creator, h("p", { class: "hint" }, `TikTok posting settings: ${errorText(error)}`));
      return;
    }
    clear(
      creator,
      h(
        "div",
        { class: "profile" },
        picture(info.creatorAvatarUrl, "", "avatar small"),
        h("div", {}, h("strong", {}, info.creatorNickname ?? ""), " ", info.creatorUsername ? `@${info.creatorUsername}` : ""),
      ),
    );
    clear(
      privacy,
      h("option", { value: "" }, "Choose who can see this"),
      (info.privacyLevelOptions ?? []).map((level) => h("option", { value: level }, PRIVACY_LABELS[level] ?? words(level))),
    );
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

  async function loadJobs() {
    let direct = [];
    let drafts = [];
    try {
      [direct, drafts] = await Promise.all([call("tiktok_direct_post_list_jobs"), call("tiktok_publish_list_jobs")]);
    } catch (error) {
      clear(jobs, h("p", { class: "message error" }, errorText(error)));
      return;
    }
    const all = [...(direct ?? []).map((j) => [j, true]), ...(drafts ?? []).map((j) => [j, false])].sort(
      (a, b) => (b[0].createdAtUnix ?? 0) - (a[0].createdAtUnix ?? 0),
    );
    if (all.length === 0) {
      clear(jobs, h("p", { class: "empty" }, "Nothing published from this computer yet."));
      return;
    }
    clear(jobs, h("ul", { class: "job-list" }, all.map(([job, directPost]) => jobRow(job, directPost))));
  }

  function jobRow(job, directPost) {
    const rowLine = messageLine();
    const status = job.state?.status;
    const running = status === "uploading" || status === "processing" || status === "validating";
    const payload = job.payload ?? {};
    const name = String(payload.videoPath ?? "").split("/").pop() || "Video";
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
      ),
      h(
        "div",
        { class: "actions" },
        status === "published" && job.state.externalUrl ? link(job.state.externalUrl, "Open on TikTok") : null,
        status === "draft"
          ? actionButton("Start", "Starting…", () => {
              progress.follow(job);
              return directPost ? call("tiktok_direct_post_start", { jobId: job.id }) : call("tiktok_publish_start", { jobId: job.id });
            }, rowLine)
          : null,
        status === "failed" || status === "cancelled"
          ? actionButton("Try again", "Starting…", () => {
              progress.follow(job);
              return directPost ? call("tiktok_direct_post_retry", { jobId: job.id }) : call("tiktok_publish_retry", { jobId: job.id });
            }, rowLine)
          : null,
        running
          ? actionButton(
              "Cancel",
              "Cancelling…",
              () =>
                directPost
                  ? call("tiktok_direct_post_cancel", { jobId: job.id })
                  : call("tiktok_publish_cancel", { jobId: job.id }),
              rowLine,
            )
          : null,
      ),
      rowLine.node,
    );
  }

  caption.addEventListener("input", () => {
    captionCount.textContent = `${[...caption.value].length} / 2200`;
  });
  for (const input of [caption, privacy, allowComment, allowDuet, allowStitch, discloseCommercial, brandOrganic, brandContent]) {
    input.addEventListener("change", () => validate().catch((error) => line.error(error)));
  }
  mode.addEventListener("change", () => {
    directOnly.hidden = !isDirect();
    jobId = null;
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
    creator,
    form,
    progress.node,
    h("h3", {}, "Your posts"),
    jobs,
    cloudMediaView(flags),
  );
  loadCreator();
  loadJobs();
  call("publishing_cutover_flags")
    .then((f) => {
      const through = Object.entries(f ?? {})
        .filter(([, on]) => on === true)
        .map(([name]) => words(name));
      flags.textContent = through.length
        ? `Publishing to ${through.join(", ")} goes through Brindlecove Cloud.`
        : "Publishing goes straight from this computer.";
    })
    .catch(() => {});
}

function jobStateText(state) {
  const status = state?.status;
  switch (status) {
    case "uploading":
      return `Uploading ${formatBytes(state.bytesSent)} of ${formatBytes(state.totalBytes)}`;
    case "scheduled":
      return `Scheduled for ${formatDate(state.publishAt, true) ?? state.publishAt}`;
    case "failed":
      return `Failed: ${state.message ?? ""}`;
    default:
      return JOB_STATES[status] ?? words(status ?? "unknown");
  }
}

// The bar of the job being published: bytes sent of the total, then processing, then the link.
function progressView() {
  const bar = h("progress", { id: "publish-progress", max: 100, value: 0 });
  const text = h("p", { class: "progress-text", id: "publish-progress-text" });
  const result = h("p", { class: "progress-result" });
  const node = h("section", { class: "progress", hidden: true, "aria-live": "polite" }, h("h3", {}, "Publishing"), bar, text, result);
  let followed = null;
  return {
    node,
    follow(job) {
      followed = job?.id ?? null;
      node.hidden = false;
      bar.max = 100;
      bar.value = 0;
      text.textContent = "Starting…";
      result.replaceChildren();
    },
    update(record) {
      if (!record || (followed !== null && record.id !== followed)) {
        return;
      }
      followed = record.id;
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
          text.textContent = `Not published: ${state.message ?? ""}`;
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

// Media for posts prepared in the Brindlecove web app, uploaded from this computer.
function cloudMediaView(flags) {
  const line = messageLine();
  const target = h(
    "select",
    { name: "target" },
    h("option", { value: "draft" }, "A draft"),
    h("option", { value: "post" }, "A post with AI captions"),
  );
  const targetId = h("input", { type: "text", name: "targetId", autocomplete: "off" });
  const position = h("input", { type: "number", name: "position", min: 0, step: 1 });
  const file = h("input", { type: "text", name: "localFilePath", readonly: true, placeholder: "No file chosen" });
  return h(
    "details",
    { class: "view", "data-view": "cloud-media" },
    h("summary", {}, "Add media to a Brindlecove Cloud post"),
    flags,
    field("Add to", target),
    field("Its ID in Brindlecove", targetId),
    field("Position (optional)", position),
    h(
      "div",
      { class: "row" },
      file,
      actionButton("Choose file…", "Choosing…", async () => {
        const path = await call("plugin:dialog|open", { options: { title: "Choose a media file", multiple: false } });
        if (typeof path === "string") {
          file.value = path;
        }
      }, line),
    ),
    actionButton(
      "Upload",
      "Uploading…",
      async () => {
        const context = await cloud.context();
        if (!targetId.value.trim() || !file.value) {
          throw "Choose the file and enter the ID first.";
        }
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
