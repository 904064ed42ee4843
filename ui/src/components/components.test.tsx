import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { BrandMark } from "./BrandMark";
import { MarkdownMessage } from "./MarkdownMessage";
import { ThirdPartyWarningDialog } from "./ThirdPartyWarningDialog";

describe("MarkdownMessage", () => {
  it("keeps markup in model text as text", () => {
    const attack =
      '<img src=x onerror="window.__hit=1"> **<b>bold</b>** `<script>x</script>` [link](https://evil.example) ![i](https://evil.example/i.png)\n- <a href="https://evil.example">a</a>\n```html\n<iframe src="https://evil.example"></iframe>\n```';
    const { container } = render(<MarkdownMessage content={attack} />);
    for (const tag of ["img", "script", "iframe", "a", "b"]) expect(container.querySelector(tag)).toBeNull();
    expect(container.textContent).toContain('<img src=x onerror="window.__hit=1">');
    expect(container.textContent).toContain("[link](https://evil.example)");
    expect(screen.getByText("<b>bold</b>").tagName).toBe("STRONG");
    expect(screen.getByText("<script>x</script>").tagName).toBe("CODE");
    expect(screen.getByRole("listitem")).toHaveTextContent('<a href="https://evil.example">a</a>');
    expect(container.querySelector("pre")).toHaveTextContent('<iframe src="https://evil.example"></iframe>');
    expect((window as { __hit?: number }).__hit).toBeUndefined();
  });

  it("renders headings, lists and code panels headed by their language", () => {
    render(<MarkdownMessage content={"## Plan\nSteps:\n- first\n- second\n```py\nprint(1)\n```\n```\nplain\n```"} />);
    expect(screen.getByRole("heading", { name: "Plan" })).toBeInTheDocument();
    expect(screen.getAllByRole("listitem").map((item) => item.textContent)).toEqual(["first", "second"]);
    const panels = screen.getAllByRole("button", { name: /copy/i }).map((button) => button.parentElement!);
    expect(panels.map((panel) => within(panel).getByText(/^(py|code)$/).textContent)).toEqual(["py", "code"]);
  });
});

describe("CodeBlock copy", () => {
  it("copies the code unchanged and shows Copied for 1400 ms from the first click", async () => {
    // Testing Library's async helpers wait on real timers, so clicks are fired directly here.
    vi.useFakeTimers();
    const code = "  const a = 1;\n\tindent\n";
    render(<MarkdownMessage content={"```js\n" + code + "```"} />);
    const write = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText: write }, configurable: true });
    const click = async (name: string) => {
      await act(async () => {
        fireEvent.click(screen.getByRole("button", { name }));
      });
    };

    await click("Copy");
    expect(write).toHaveBeenLastCalledWith(code);
    expect(screen.getByRole("button", { name: "Copied" })).toBeInTheDocument();

    act(() => vi.advanceTimersByTime(1000));
    await click("Copied");
    expect(write).toHaveBeenCalledTimes(2);

    act(() => vi.advanceTimersByTime(399));
    expect(screen.getByRole("button", { name: "Copied" })).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(2));
    expect(screen.getByRole("button", { name: "Copy" })).toBeInTheDocument();
  });

  it("shows nothing when the clipboard refuses", async () => {
    const user = userEvent.setup();
    render(<MarkdownMessage content={"```\nx\n```"} />);
    vi.spyOn(navigator.clipboard, "writeText").mockRejectedValue(new Error("denied"));
    await user.click(screen.getByRole("button", { name: "Copy" }));
    expect(screen.getByRole("button", { name: "Copy" })).toBeInTheDocument();
  });
});

describe("ThirdPartyWarningDialog", () => {
  it.each([
    ["security_classifier", "Third-Party Security Model Warning", "Accept Risk & Continue", /switching from Vorsel Doror 4B to a third-party security model/],
    ["cloud_locked", "Local-Only Privacy Mode Active", "Open Privacy Settings", /Local-Only Privacy Mode is currently enforced/],
    ["assistant_cloud", "Third-Party Model Privacy & Control Notice", "Understand & Switch Model", /external third-party cloud model/],
    ["assistant_local", "Third-Party Model Privacy & Control Notice", "Understand & Switch Model", /third-party local model/],
    ["anything-else", "Third-Party Model Privacy & Control Notice", "Understand & Switch Model", /third-party local model/],
  ])("variant %s", (variant, title, confirm, first) => {
    render(<ThirdPartyWarningDialog open targetModel="llama3:8b" variant={variant} onCancel={() => {}} onConfirm={() => {}} />);
    const dialog = screen.getByRole("alertdialog", { name: title });
    expect(dialog).toHaveAttribute("aria-modal", "true");
    expect(dialog).toHaveAccessibleDescription(first);
    expect(within(dialog).getByText("llama3:8b")).toBeInTheDocument();
    expect(within(dialog).getByRole("button", { name: confirm })).toBeEnabled();
  });

  it("defaults to the security classifier variant", () => {
    render(<ThirdPartyWarningDialog open targetModel="m" onCancel={() => {}} onConfirm={() => {}} />);
    expect(screen.getByRole("alertdialog", { name: "Third-Party Security Model Warning" })).toBeInTheDocument();
  });

  it.each([
    ["closed", false, "m"],
    ["without a target", true, ""],
    ["with no target", true, null],
  ])("renders nothing when %s", (_name, open, target) => {
    const { container } = render(<ThirdPartyWarningDialog open={open} targetModel={target} onCancel={() => {}} onConfirm={() => {}} />);
    expect(container).toBeEmptyDOMElement();
  });

  it("reports the choice: Cancel, confirm and Escape", async () => {
    const user = userEvent.setup();
    const onCancel = vi.fn();
    const onConfirm = vi.fn();
    render(<ThirdPartyWarningDialog open targetModel="m" onCancel={onCancel} onConfirm={onConfirm} />);
    await user.click(screen.getByRole("button", { name: "Accept Risk & Continue" }));
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    await user.keyboard("{Escape}");
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onCancel).toHaveBeenCalledTimes(2);
  });

  it("while busy disables both buttons and ignores Escape", async () => {
    const user = userEvent.setup();
    const onCancel = vi.fn();
    render(<ThirdPartyWarningDialog open busy targetModel="m" onCancel={onCancel} onConfirm={() => {}} />);
    expect(screen.getByRole("button", { name: "Cancel" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Accept Risk & Continue" })).toBeDisabled();
    await user.keyboard("{Escape}");
    expect(onCancel).not.toHaveBeenCalled();
  });

  it("takes focus, keeps Tab inside, and gives focus back when it closes", async () => {
    const user = userEvent.setup();
    function Host() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button onClick={() => setOpen(true)}>Switch model</button>
          <button>Elsewhere</button>
          <ThirdPartyWarningDialog open={open} targetModel="m" onCancel={() => setOpen(false)} onConfirm={() => setOpen(false)} />
        </>
      );
    }
    render(<Host />);
    const opener = screen.getByRole("button", { name: "Switch model" });
    await user.click(opener);
    const cancel = screen.getByRole("button", { name: "Cancel" });
    const confirm = screen.getByRole("button", { name: "Accept Risk & Continue" });
    expect(cancel).toHaveFocus();
    await user.tab();
    expect(confirm).toHaveFocus();
    await user.tab();
    expect(cancel).toHaveFocus();
    await user.tab({ shift: true });
    expect(confirm).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(opener).toHaveFocus();
  });
});

describe("BrandMark", () => {
  it("shows the name and subtitle, or the tile alone when compact", () => {
    const { rerender } = render(<BrandMark subtitle="Your AI. Your Data. Your Control." />);
    expect(screen.getByText("Vorsel Doror")).toBeInTheDocument();
    expect(screen.getByText("Your AI. Your Data. Your Control.")).toBeInTheDocument();
    rerender(<BrandMark />);
    expect(screen.getByText("Local AI Security")).toBeInTheDocument();
    rerender(<BrandMark compact />);
    expect(screen.queryByText("Vorsel Doror")).toBeNull();
    expect(screen.getByTestId("brand-tile").querySelector("svg")).toHaveAttribute("aria-hidden", "true");
  });
});
