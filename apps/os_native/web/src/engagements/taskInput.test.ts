import { describe, expect, it } from "vitest";

import { taskInput, type TaskFields } from "./TaskForm";

const fresh: TaskFields = {
  title: "  Zameniti disk ",
  customer: { id: "partner-1", name: "Alfa d.o.o." },
  engagementId: "eng-1",
  status: "todo",
  priority: "normal",
  assigneeUserId: "",
  dueDate: "",
  billing: "",
  pricing: "hourly",
  fixedAmount: "",
  hourlyRate: "",
  description: " ",
};

describe("the task form's values", () => {
  it("a new task on an engagement goes out included; without the engagement, extra by the hour", () => {
    expect(taskInput(fresh, false)).toEqual({
      title: "Zameniti disk",
      description: null,
      priority: "normal",
      assigneeUserId: null,
      dueDate: null,
      billing: "included",
      pricing: null,
      fixedAmount: null,
      hourlyRate: null,
      engagementId: "eng-1",
      customerId: "partner-1",
    });
    expect(taskInput({ ...fresh, engagementId: "" }, false)).toMatchObject({ billing: "extra", pricing: "hourly", engagementId: null });
  });

  it("a fixed extra task sends its amount in minor units", () => {
    expect(taskInput({ ...fresh, billing: "extra", pricing: "fixed", fixedAmount: "1.500,50", hourlyRate: "2000" }, false)).toMatchObject({ pricing: "fixed", fixedAmount: 150050, hourlyRate: 200000 });
  });

  it("an invoiced task sends none of its billing fields", () => {
    const sent = taskInput({ ...fresh, billing: "internal", engagementId: "" }, true);
    expect(Object.keys(sent).sort()).toEqual(["assigneeUserId", "description", "dueDate", "priority", "title"]);
  });
});
